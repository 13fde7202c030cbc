#include "HostAddress.h"

#include "Protocol.h"

#include <QFile>
#include <QHostAddress>

std::optional<HostAddress> parseHost(const QString& text, QString& error) {
    HostAddress address{text, text, HostAddress::defaultPort};
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        const QString rest = close < 0 ? QString() : text.sliced(close + 1);
        if (close < 0 || !(rest.isEmpty() || rest.startsWith(QLatin1Char(':')))) {
            error = QStringLiteral("\"%1\" is not a host: write an IPv6 address as [ADDRESS]:PORT").arg(text);
            return std::nullopt;
        }
        address.host = text.sliced(1, close - 1);
        if (!rest.isEmpty())
            portText = rest.sliced(1);
        if (QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol) {
            error = QStringLiteral("\"%1\" is not a host: [%2] is not an IPv6 address").arg(text, address.host);
            return std::nullopt;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        address.host = text.first(colon);
        portText = text.sliced(colon + 1);
    } else if (text.count(QLatin1Char(':')) > 1 && QHostAddress(text).protocol() != QAbstractSocket::IPv6Protocol) {
        error = QStringLiteral("\"%1\" is not a host: write an IPv6 address as [ADDRESS]:PORT").arg(text);
        return std::nullopt;
    }
    if (address.host.isEmpty() || address.host.contains(QLatin1Char(' '))) {
        error = QStringLiteral("\"%1\" is not a host").arg(text);
        return std::nullopt;
    }
    if (!portText.isNull()) {
        const std::optional<int> port = portText.trimmed() == portText ? portFromText(portText) : std::nullopt;
        if (!port) {
            error = QStringLiteral("\"%1\": the port is a whole number from 1 to 65535").arg(text);
            return std::nullopt;
        }
        address.port = *port;
    }
    return address;
}

std::optional<QList<HostAddress>> readHostsFile(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read the hosts file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QList<HostAddress> hosts;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        QString line = QString::fromUtf8(file.readLine());
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        QString lineError;
        const std::optional<HostAddress> host = parseHost(line, lineError);
        if (!host) {
            error = QStringLiteral("%1, line %2: %3").arg(path).arg(lineNumber).arg(lineError);
            return std::nullopt;
        }
        hosts << *host;
    }
    return hosts;
}
