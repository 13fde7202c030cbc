/*
 * Turns the web front's command-line flags into WebOptions, and the finished options into a
 * WebSetup. The caller first asks webFlag whether a flag belongs to the web front and whether it
 * takes a value. It then hands each flag, with its value, to applyWebOption, which checks it and
 * stores it or says why not. Once every flag is applied, webSetup reads the TLS files and the two
 * token files into the access rules and stops at the first error it meets. webOptionsHelp gives
 * the matching lines of --help.
 */
#include "WebOptions.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

namespace {

// Each name is compared exactly, with no abbreviations. A flag needs a branch in both webFlag and
// applyWebOption: if webFlag does not list it, it is reported as NotWeb and never reaches
// applyWebOption.
const QString webFlagName = QStringLiteral("--web");
const QString noWebFlag = QStringLiteral("--no-web");
const QString tokenFileFlag = QStringLiteral("--web-token-file");
const QString metricsTokenFileFlag = QStringLiteral("--metrics-token-file");
const QString observeOpenFlag = QStringLiteral("--web-observe-open");
const QString maxClientsFlag = QStringLiteral("--web-max-clients");
const QString certificateFlag = QStringLiteral("--web-cert");
const QString keyFlag = QStringLiteral("--web-key");

// The certificate chain and key of the two files, or why not.
QString readTls(const WebOptions& options, std::optional<QSslConfiguration>& tls) {
    // The two files are needed together. Different emptiness means exactly one of them was given,
    // which is an error even though the other is fine.
    if (options.certificateFile.isEmpty() != options.keyFile.isEmpty())
        return QStringLiteral("--web-cert and --web-key come together");
    // When neither file is given, there is no error and `tls` stays empty, so the front serves in
    // clear.
    if (options.certificateFile.isEmpty())
        return {};
    QFile certificateFile(options.certificateFile);
    if (!certificateFile.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(options.certificateFile, certificateFile.errorString());
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
    // fromData skips text it cannot read, so an empty list means the file held no PEM certificate
    // at all.
    if (chain.isEmpty() || chain.front().isNull())
        return QStringLiteral("%1 holds no PEM certificate").arg(options.certificateFile);
    QFile keyFile(options.keyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(options.keyFile, keyFile.errorString());
    const QByteArray keyText = keyFile.readAll();
    // The key type must be given to QSslKey, so RSA is tried first and EC second. Any other kind
    // of key, or an encrypted one, leaves the key null.
    QSslKey key(keyText, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyText, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        return QStringLiteral("%1 holds no PEM private key (RSA or EC, not encrypted)").arg(options.keyFile);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // `tls` is set only after every check has passed, so on any error the caller's optional stays
    // as it was.
    tls = configuration;
    return {};
}
// The token of a file named on the command line (none when no file is named), or why not; `what` names the file in
// the message.
QString readToken(const QString& fileName, const QString& what, QByteArray& token) {
    // No file named means no token, which is not an error. Whether a token is required is decided
    // later by webSetup.
    if (fileName.isEmpty())
        return {};
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the %1 %2: %3").arg(what, fileName, file.errorString());
    // A line longer than a token with room for spaces around it is too long, whatever follows: refused, never cut.
    const QByteArray line = file.readLine(maxTokenBytes + 64);
    token = line.trimmed();
    // A token is refused, never cut, in two cases: its trimmed text is longer than maxTokenBytes,
    // or the read stopped before the end of the first line while more of the file remains. A file
    // of a single line with no newline at the end passes the second test because it is at its end.
    if (token.size() > maxTokenBytes || (!line.endsWith('\n') && !file.atEnd())) {
        // The token is cleared so that a refused token never reaches the access rules.
        token.clear();
        return QStringLiteral("the %1 %2 holds a token longer than %3 bytes").arg(what, fileName).arg(maxTokenBytes);
    }
    if (token.isEmpty())
        return QStringLiteral("the %1 %2 holds no token").arg(what, fileName);
    return {};
}

const QString maxClientsPerAddressFlag = QStringLiteral("--web-max-clients-per-address");
const QString pageMaxStepFlag = QStringLiteral("--page-max-step");

} // namespace

WebFlag webFlag(const QString& flag) {
    if (flag == webFlagName || flag == tokenFileFlag || flag == metricsTokenFileFlag || flag == pageMaxStepFlag ||
        flag == maxClientsFlag || flag == maxClientsPerAddressFlag || flag == certificateFlag || flag == keyFlag)
        return WebFlag::WithValue;
    // Switches take no value; applyWebOption ignores the value it is given for them.
    if (flag == noWebFlag || flag == observeOpenFlag)
        return WebFlag::Switch;
    return WebFlag::NotWeb;
}

QString applyWebOption(WebOptions& options, const QString& flag, const QString& value) {
    if (flag == noWebFlag) {
        options.enabled = false;
    } else if (flag == observeOpenFlag) {
        options.observeOpen = true;
    } else if (flag == tokenFileFlag || flag == metricsTokenFileFlag) {
        if (value.isEmpty())
            return QStringLiteral("%1 needs a file").arg(flag);
        (flag == tokenFileFlag ? options.tokenFile : options.metricsTokenFile) = value;
    } else if (flag == pageMaxStepFlag) {
        bool numeric = false;
        const int step = value.toInt(&numeric);
        // The value must be a whole decimal number. For example, "6" gives 6, while "6.5", "0" or
        // "67" are refused.
        if (!numeric || step < 1 || step > WebOptions::largestPageMaxStep)
            return QStringLiteral("--page-max-step wants whole dB from 1 to %1, not \"%2\"")
                .arg(WebOptions::largestPageMaxStep)
                .arg(value);
        options.pageMaxStep = step;
    } else if (flag == certificateFlag || flag == keyFlag) {
        if (value.isEmpty())
            return QStringLiteral("%1 needs a file").arg(flag);
        (flag == certificateFlag ? options.certificateFile : options.keyFile) = value;
    } else if (flag == maxClientsFlag || flag == maxClientsPerAddressFlag) {
        bool number = false;
        const int count = value.toInt(&number);
        // The same range applies to both limits, and neither limit is checked against the other
        // here.
        if (!number || count < 1 || count > 1000000)
            return QStringLiteral("%1 wants a whole number from 1 to 1000000, not \"%2\"").arg(flag, value);
        (flag == maxClientsFlag ? options.maxClients : options.maxClientsPerAddress) = count;
    } else if (flag == webFlagName) {
        // ADDR:PORT, with an IPv6 address in brackets: [::1]:11080.
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        // The port follows the last colon, so a bracketed IPv6 address keeps its own colons. For
        // "[::1]:11080", the colon is at index 5, the host "[::1]" loses its brackets to become
        // "::1", and the port is 11080.
        QString host = value.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        bool numeric = false;
        const uint port = value.mid(colon + 1).toUInt(&numeric);
        QHostAddress address;
        // A value without any colon is refused. Port 0 passes, which lets tests take any free
        // port.
        if (colon < 0 || !address.setAddress(host) || !numeric || port > 65535)
            return QStringLiteral("--web takes ADDR:PORT, as in 127.0.0.1:11080 or [::1]:11080, not \"%1\"").arg(value);
        options.address = address;
        options.port = quint16(port);
    } else {
        return QStringLiteral("%1 is not an option of the web front").arg(flag);
    }
    return {};
}

WebSetup webSetup(const WebOptions& options) {
    WebSetup setup;
    // These rules are filled in even when the web front is disabled.
    setup.rules.loopback = options.address.isLoopback();
    setup.rules.observeOpen = options.observeOpen;
    setup.rules.port = options.port;
    // The TLS files are read only when the front is on. A TLS error returns at once, before either
    // token file is read.
    if (options.enabled) {
        setup.error = readTls(options, setup.tls);
        if (!setup.error.isEmpty())
            return setup;
        setup.rules.tls = setup.tls.has_value();
    }
    // The metrics token file is read only if the operator token file gave no error, so only the
    // first problem is reported.
    setup.error = readToken(options.tokenFile, QStringLiteral("web token file"), setup.rules.token);
    if (setup.error.isEmpty())
        setup.error =
            readToken(options.metricsTokenFile, QStringLiteral("metrics token file"), setup.rules.metricsToken);
    if (!setup.error.isEmpty())
        return setup;
    // Two empty tokens do not count as the same token. Only a metrics token that matches the
    // operator token is refused.
    if (!setup.rules.metricsToken.isEmpty() && setup.rules.metricsToken == setup.rules.token) {
        setup.error = QStringLiteral("the metrics token file %1 holds the operator token: a monitoring server would "
                                     "hold the key to the amplifiers")
                          .arg(options.metricsTokenFile);
        return setup;
    }
    // The token is required only when the front is on and the address is not loopback. On
    // loopback, an empty operator token is accepted.
    if (options.enabled && !setup.rules.loopback && setup.rules.token.isEmpty()) {
        setup.error = QStringLiteral("--web on %1 needs --web-token-file: without an operator token anyone on that "
                                     "network could change the amplifiers")
                          .arg(options.address.toString());
    }
    return setup;
}

QString webOptionsHelp() {
    return QStringLiteral(
        "  --web ADDR:PORT      the browser page and its JSON interface (default 127.0.0.1:11080; [ADDR]:PORT for\n"
        "                       IPv6)\n"
        "  --no-web             no browser page\n"
        "  --web-token-file FILE\n"
        "                       the operator token (the first line of FILE, at most 256 bytes), needed to change\n"
        "                       anything through the page off loopback; with --web on any other address the hub\n"
        "                       refuses to start without it; wrong tokens from one address wait longer each time\n"
        "  --metrics-token-file FILE\n"
        "                       a second token (the first line of FILE) that opens GET /metrics alone, for a\n"
        "                       monitoring server; it changes nothing and reads nothing else\n"
        "  --web-observe-open   off loopback, lets clients without the token read the rack (never change it)\n"
        "  --page-max-step DB   the most one key or tap on the page moves a gain or limit (default 6); a larger\n"
        "                       move (Home, End, a typed value, a pick from the list) asks for a confirmation\n"
        "                       naming the amplifier, the channel and both values\n"
        "  --web-max-clients N  connections the page's port holds at once (default 1024); one more is closed at\n"
        "                       once and logged\n"
        "  --web-max-clients-per-address N\n"
        "                       of those, connections from one client address (default 64)\n"
        "  --web-cert FILE      serve the page, its interface and its WebSocket over TLS (https://, wss://) with\n"
        "                       this certificate (PEM, the server's first, then any intermediate ones); off\n"
        "                       loopback without it the hub warns that the token crosses the network in clear\n"
        "  --web-key FILE       the certificate's private key (PEM, RSA or EC, not encrypted); with --web-cert\n");
}
