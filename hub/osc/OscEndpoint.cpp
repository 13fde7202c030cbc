/*
 * Reads --osc text into a host address and port, filling the endpoint only when every part is
 * valid, so a failed call leaves it untouched.
 */
#include "OscEndpoint.h"

bool parseOscEndpoint(const QString& text, OscEndpoint& endpoint, QString& error) {
    QString host;
    QString port = text;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
        if (close < 0) {
            error = QStringLiteral("--osc %1: write an IPv6 address as [ADDR]:PORT").arg(text);
            return false;
        }
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (text.count(u':') == 1) {
        host = text.section(u':', 0, 0);
        port = text.section(u':', 1);
    } else if (text.contains(u':')) {
        error = QStringLiteral("--osc %1: write an IPv6 address as [ADDR]:PORT").arg(text);
        return false;
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535) {
        error = QStringLiteral("--osc %1: the port must be a number from 0 to 65535").arg(text);
        return false;
    }
    OscEndpoint read;
    read.port = quint16(number);
    // The name localhost is mapped here because setAddress parses only numeric addresses.
    if (host == QLatin1String("localhost"))
        read.address = QHostAddress::LocalHost;
    else if (!host.isEmpty() && !read.address.setAddress(host)) {
        error = QStringLiteral("--osc %1: \"%2\" is not an IP address").arg(text, host);
        return false;
    }
    endpoint = read;
    return true;
}
