/*
 * Turns the --mqtt-* command-line flags into MqttOptions and those options into the MqttSetup the
 * front runs with. applyMqttOption takes one flag at a time and returns an error text, or an empty
 * string when the flag was taken. mqttSetup then checks the options as a whole, derives the hub id
 * and reads the password file, putting the first problem it finds in the setup's error. Every flag
 * is meant to be applied before mqttSetup is called. mqttBrokerText writes the broker back as a
 * URL, and mqttOptionsHelp gives the help text for the flags.
 */
#include "MqttOptions.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString urlFlag = QStringLiteral("--mqtt");
const QString userFlag = QStringLiteral("--mqtt-user");
const QString passwordFileFlag = QStringLiteral("--mqtt-password-file");
const QString caFileFlag = QStringLiteral("--mqtt-ca-file");
const QString idFlag = QStringLiteral("--mqtt-id");
const QString allowPhantomFlag = QStringLiteral("--mqtt-allow-phantom");
const QString discoveryFlag = QStringLiteral("--mqtt-discovery");

const QString plainScheme = QStringLiteral("mqtt");
const QString tlsScheme = QStringLiteral("mqtts");
constexpr qsizetype maxIdLength = 64;

QString readUrl(MqttOptions& options, const QString& value) {
    const QString form = QStringLiteral("--mqtt takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"%1\"");
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != plainScheme && url.scheme() != tlsScheme) || url.host().isEmpty() ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return form.arg(value);
    // A password in the URL would sit in the process list and the unit file for everyone to read.
    if (!url.userInfo().isEmpty())
        return QStringLiteral("--mqtt takes no user or password in the URL: give --mqtt-user and "
                              "--mqtt-password-file");
    options.enabled = true;
    options.tls = url.scheme() == tlsScheme;
    options.host = url.host();
    options.port = quint16(url.port(options.tls ? MqttOptions::defaultTlsPort : MqttOptions::defaultPort));
    if (options.port == 0)
        return form.arg(value);
    return {};
}

} // namespace

// The pattern needs at least one character, so an empty id is refused. For example "hub.1" passes,
// while "hub 1" and an id of 65 characters fail.
bool validMqttId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return id.size() <= maxIdLength && pattern.match(id).hasMatch();
}

// Each call handles one flag, and a flag given twice keeps its last value. The allow-phantom and
// discovery flags ignore their value.
QString applyMqttOption(MqttOptions& options, const QString& flag, const QString& value) {
    if (flag == allowPhantomFlag) {
        options.allowPhantom = true;
    } else if (flag == discoveryFlag) {
        options.discovery = true;
    } else if (flag == urlFlag) {
        return readUrl(options, value);
    } else if (flag == userFlag) {
        if (value.isEmpty())
            return QStringLiteral("--mqtt-user needs a name");
        options.user = value;
    } else if (flag == passwordFileFlag || flag == caFileFlag) {
        if (value.isEmpty())
            return QStringLiteral("%1 needs a file").arg(flag);
        (flag == passwordFileFlag ? options.passwordFile : options.caFile) = value;
    } else if (flag == idFlag) {
        if (!validMqttId(value))
            return QStringLiteral("--mqtt-id takes letters, digits, '-', '_' and '.', at most %1, not \"%2\"")
                .arg(maxIdLength)
                .arg(value);
        options.id = value;
    } else {
        return QStringLiteral("%1 is not an option of the MQTT front").arg(flag);
    }
    return {};
}

// Checks run in a fixed order and stop at the first failure. After a failure, the fields that
// later steps would fill (hubId, password) stay unset.
MqttSetup mqttSetup(const MqttOptions& options, const QString& hostName) {
    MqttSetup setup;
    // When --mqtt was not given, the front is off. That is an error only if some other MQTT flag
    // was given anyway.
    if (!options.enabled) {
        const bool stray = !options.user.isEmpty() || !options.passwordFile.isEmpty() || !options.caFile.isEmpty() ||
                           !options.id.isEmpty() || options.allowPhantom || options.discovery;
        if (stray)
            setup.error = QStringLiteral("the --mqtt-* options need --mqtt URL");
        return setup;
    }
    if (!options.caFile.isEmpty() && !options.tls) {
        setup.error = QStringLiteral("--mqtt-ca-file is for mqtts:// only");
        return setup;
    }
    if (!options.passwordFile.isEmpty() && options.user.isEmpty()) {
        setup.error = QStringLiteral("--mqtt-password-file needs --mqtt-user");
        return setup;
    }
    // Only whether the CA file exists is checked here, not whether it can be read.
    if (!options.caFile.isEmpty() && !QFile::exists(options.caFile)) {
        setup.error = QStringLiteral("the MQTT CA file %1 does not exist").arg(options.caFile);
        return setup;
    }
    setup.hubId = options.id;
    if (setup.hubId.isEmpty()) {
        // A host name holds only what an id may; anything else becomes '-', so that the topics stay valid.
        static const QRegularExpression others(QStringLiteral("[^A-Za-z0-9_.-]"));
        // For example, a host name of "my host" gives the id "my-host", cut to 64 characters. The
        // fixed name below is used only when the host name is empty.
        setup.hubId = QString(hostName).replace(others, QStringLiteral("-")).left(maxIdLength);
        if (setup.hubId.isEmpty())
            setup.hubId = QStringLiteral("ostrel-hub");
    }
    if (options.passwordFile.isEmpty())
        return setup;
    QFile file(options.passwordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        setup.error =
            QStringLiteral("cannot read the MQTT password file %1: %2").arg(options.passwordFile, file.errorString());
        return setup;
    }
    // One line, its line end optional; anything after it, a line too long or none at all is refused, never guessed at.
    const QByteArray content = file.read(MqttOptions::maxPasswordBytes + 3);
    QByteArray line = content;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    // This test comes first, so content past the read limit is reported as too long rather than as
    // a second line. The tests for embedded line ends, emptiness and NUL follow.
    if (line.size() > MqttOptions::maxPasswordBytes || !file.atEnd())
        setup.error = QStringLiteral("the MQTT password file %1 holds a password longer than %2 bytes")
                          .arg(options.passwordFile)
                          .arg(MqttOptions::maxPasswordBytes);
    else if (line.contains('\n') || line.contains('\r'))
        setup.error = QStringLiteral("the MQTT password file %1 holds more than one line; it holds the password alone")
                          .arg(options.passwordFile);
    else if (line.isEmpty())
        setup.error = QStringLiteral("the MQTT password file %1 holds no password").arg(options.passwordFile);
    else if (line.contains('\0'))
        setup.error = QStringLiteral("the MQTT password file %1 holds a NUL byte").arg(options.passwordFile);
    else
        setup.password = line;
    return setup;
}

QString mqttBrokerText(const MqttOptions& options) {
    const QString host =
        options.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(options.host) : options.host;
    return QStringLiteral("%1://%2:%3").arg(options.tls ? tlsScheme : plainScheme, host).arg(options.port);
}

QString mqttOptionsHelp() {
    return QStringLiteral(
        "  --mqtt URL           publish the amplifiers to an MQTT broker and take changes from it:\n"
        "                       mqtt://HOST[:PORT] (default port 1883) or mqtts://HOST[:PORT] (TLS, 8883);\n"
        "                       the hub reconnects by itself (default off)\n"
        "  --mqtt-user NAME     the user name the broker knows the hub by\n"
        "  --mqtt-password-file FILE\n"
        "                       its password: the file's one line (never on the command line)\n"
        "  --mqtt-ca-file FILE  the certificate authority (PEM) the broker's certificate is checked against\n"
        "                       (default: the system's)\n"
        "  --mqtt-id ID         the hub's name under ostrel/ in every topic, and in its client id\n"
        "                       (default the host name); two hubs on one broker need two ids\n"
        "  --mqtt-allow-phantom phantom power may be switched over MQTT (refused otherwise)\n"
        "  --mqtt-discovery     Home Assistant discovery messages: each amplifier a device with its switches\n"
        "                       and numbers\n");
}
