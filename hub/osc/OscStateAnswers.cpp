#include "OscStateAnswers.h"

bool OscStateAnswers::allow(const QHostAddress& address, int kind, qint64 nowMs) {
    std::erase_if(m_sentUntil, [nowMs](const auto& entry) { return entry.second <= nowMs; });
    // An IPv4 sender on an IPv6 socket is the same host as on an IPv4 one.
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    const QString host = isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
    const std::pair<QString, int> key{host, kind};
    if (m_sentUntil.contains(key) || m_sentUntil.size() >= capacity)
        return false;
    m_sentUntil.emplace(key, nowMs + m_periodMs);
    return true;
}
