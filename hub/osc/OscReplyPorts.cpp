#include "OscReplyPorts.h"

void OscReplyPorts::forgetExpired(qint64 nowMs) {
    m_leases.removeIf([nowMs](const Lease& lease) { return lease.untilMs <= nowMs; });
}

bool OscReplyPorts::name(const OscPeer& sender, quint16 port, qint64 nowMs) {
    forgetExpired(nowMs);
    for (Lease& lease : m_leases) {
        if (lease.sender == sender) {
            lease.port = port;
            lease.untilMs = nowMs + m_leaseMs;
            return true;
        }
    }
    if (m_leases.size() >= m_capacity)
        return false;
    m_leases.append({sender, port, nowMs + m_leaseMs});
    return true;
}

OscPeer OscReplyPorts::replyTo(const OscPeer& sender, qint64 nowMs) {
    forgetExpired(nowMs);
    for (const Lease& lease : m_leases) {
        if (lease.sender == sender)
            return {sender.address, lease.port};
    }
    return sender;
}
