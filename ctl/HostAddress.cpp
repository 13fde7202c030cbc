/*
 * Turns host texts from the arguments or a hosts file into an address and a port, and rejects the
 * usual slips with a message that says what to write instead. parseHost() screens the whole text
 * with notAHost(), splits off an optional port, and checks names that are not IP literals with
 * strangeInName(). readHostsFile() decodes the file, drops comments and blank lines, and parses
 * each line, stopping at the first bad one. distinctHosts() then keeps the first of any texts that
 * name the same amplifier and notes the rest.
 */
#include "HostAddress.h"

#include "InputFile.h"
#include "Protocol.h"
#include "QuotedText.h"

#include <QHostAddress>
#include <QStringConverter>
#include <QStringDecoder>

namespace {

// Why the text cannot be a host at all, before its address and port are read; empty when it may be one. These are
// the usual slips: a list on one line, a URL, a line of a file saved in another encoding.
QString notAHost(const QString& text) {
    for (const QChar character : text) {
        if (character == QLatin1Char('\t'))
            return QStringLiteral("it holds a tab; give one HOST per argument or per line");
        // Example: a carriage return gives U+000D, its code in upper-case hex, padded to four
        // digits.
        if (character.category() == QChar::Other_Control)
            return QStringLiteral("it holds the control character U+%1")
                .arg(QString::number(character.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    if (text.contains(QStringLiteral("://")))
        return QStringLiteral("write the address without \"%1\", as ADDRESS[:PORT]")
            .arg(text.first(text.indexOf(QStringLiteral("://")) + 3));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char(';')))
        return QStringLiteral("give one HOST per argument or per line, not a list");
    if (text.contains(QLatin1Char(' ')))
        return QStringLiteral("it holds a blank; give one HOST per argument or per line");
    // Checked last, so a text that is also a list or a URL gets that message instead.
    if (text.startsWith(QLatin1Char('-')))
        return QStringLiteral("a host does not start with \"-\"; options go before \"--\"");
    return QString();
}

// A character that no host name holds (a name is letters, digits, dots, hyphens and underscores), or null.
QChar strangeInName(const QString& name) {
    // Letters and digits of any script pass, since isLetterOrNumber is not limited to ASCII.
    for (const QChar character : name) {
        const bool fits = character.isLetterOrNumber() || character == QLatin1Char('.') ||
                          character == QLatin1Char('-') || character == QLatin1Char('_');
        if (!fits)
            return character;
    }
    return QChar();
}

} // namespace

std::optional<HostAddress> parseHost(const QString& text, QString& error) {
    // Host and text both start as the whole text with the default port; the branches below narrow
    // the host and set portText only when a port is written.
    HostAddress address{text, text, HostAddress::defaultPort};
    if (const QString why = notAHost(text); !why.isEmpty()) {
        error = QStringLiteral("%1 is not a host: %2").arg(quoted(text), why);
        return std::nullopt;
    }
    QString portText;
    // "[fe80::1]:9000" gives host fe80::1 and port 9000, "[fe80::1]" keeps the default port, and
    // anything but ":" after "]" is refused.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        const QString rest = close < 0 ? QString() : text.sliced(close + 1);
        if (close < 0 || !(rest.isEmpty() || rest.startsWith(QLatin1Char(':')))) {
            error = QStringLiteral("%1 is not a host: write an IPv6 address as [ADDRESS]:PORT").arg(quoted(text));
            return std::nullopt;
        }
        address.host = text.sliced(1, close - 1);
        if (!rest.isEmpty())
            portText = rest.sliced(1);
        if (QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol) {
            error = QStringLiteral("%1 is not a host: [%2] is not an IPv6 address").arg(quoted(text), address.host);
            return std::nullopt;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        address.host = text.first(colon);
        portText = text.sliced(colon + 1);
    } else if (text.count(QLatin1Char(':')) > 1 && QHostAddress(text).protocol() != QAbstractSocket::IPv6Protocol) {
        error = QStringLiteral("%1 is not a host: write an IPv6 address as [ADDRESS]:PORT").arg(quoted(text));
        return std::nullopt;
    }
    // Reached by a text such as ":8000", where nothing stands before the colon.
    if (address.host.isEmpty()) {
        error = QStringLiteral("%1 is not a host").arg(quoted(text));
        return std::nullopt;
    }
    // Only text that is not an IP address literal has its characters checked as a name.
    if (QHostAddress(address.host).isNull()) {
        if (const QChar strange = strangeInName(address.host); !strange.isNull()) {
            error = QStringLiteral("%1 is not a host: \"%2\" cannot stand in a host name")
                        .arg(quoted(text), QString(strange));
            return std::nullopt;
        }
    }
    if (!portText.isNull()) {
        // A port with white space around it is refused, not trimmed.
        const std::optional<int> port = portText.trimmed() == portText ? portFromText(portText) : std::nullopt;
        if (!port) {
            error = QStringLiteral("%1: the port is a whole number from 1 to 65535").arg(quoted(text));
            return std::nullopt;
        }
        address.port = *port;
    }
    return address;
}

std::optional<QList<HostAddress>> readHostsFile(const QString& path, QString& error) {
    const std::optional<QByteArray> bytes =
        readInputFile(path, maxHostsFileBytes, QStringLiteral("the hosts file"), error);
    if (!bytes)
        return std::nullopt;
    // "-" is called standard input in messages; other paths are escaped.
    const QString name = path == QLatin1String("-") ? QStringLiteral("standard input") : escaped(path);
    // A file saved as UTF-16 or UTF-32 says so in its first bytes; without that mark, NUL bytes mean that it is text
    // in an encoding this cannot tell, and every line would read as garbage.
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(*bytes);
    if (!marked && bytes->contains('\0')) {
        error = QStringLiteral("the hosts file %1 holds NUL bytes: save it as plain text (UTF-8), one HOST per line")
                    .arg(name);
        return std::nullopt;
    }
    // Without a byte-order mark the bytes are read as UTF-8.
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));
    const QString text = decoder.decode(*bytes);

    QList<HostAddress> hosts;
    // Splitting on "\n" alone still reads CRLF files, since trimmed() removes the "\r" left at the
    // end of each line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QString line = lines[index];
        // Everything from the first "#" on is a comment, so "amp.local # stage left" gives
        // amp.local.
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        QString lineError;
        const std::optional<HostAddress> host = parseHost(line, lineError);
        if (!host) {
            // Lines count from 1, comment and blank lines included, so the number matches an
            // editor's.
            error = QStringLiteral("%1, line %2: %3").arg(name, QString::number(index + 1), lineError);
            return std::nullopt;
        }
        hosts << *host;
    }
    return hosts;
}

// notes gets one line for each text dropped, telling whether it repeats the same text or spells an
// amplifier already kept in another way.
QList<HostAddress> distinctHosts(const QList<HostAddress>& hosts, QStringList& notes) {
    // Two texts name the same amplifier when they name the same address, written alike or not, and the same port.
    auto key = [](const HostAddress& host) {
        const QHostAddress address(host.host);
        // IP literals compare in QHostAddress's form and names in lower case without a final dot:
        // "Amp.local." and "amp.local" on port 8000 both give the key "amp.local 8000".
        QString name = address.isNull() ? host.host.toLower() : address.toString();
        if (name.endsWith(QLatin1Char('.')))
            name.chop(1);
        return QStringLiteral("%1 %2").arg(name).arg(host.port);
    };
    QList<HostAddress> distinct;
    // Maps each key to the index of its kept host in distinct, so that a note can quote the text
    // kept first.
    QHash<QString, qsizetype> seen;
    for (const HostAddress& host : hosts) {
        const QString hostKey = key(host);
        if (const auto first = seen.constFind(hostKey); first != seen.constEnd()) {
            const HostAddress& kept = distinct[*first];
            notes << (kept.text == host.text
                          ? QStringLiteral("%1 is listed more than once; it is served once").arg(quoted(host.text))
                          : QStringLiteral("%1 names the same amplifier as %2; it is served once")
                                .arg(quoted(host.text), quoted(kept.text)));
            continue;
        }
        seen.insert(hostKey, distinct.size());
        distinct << host;
    }
    return distinct;
}
