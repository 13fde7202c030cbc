#include "OscSubscriptions.h"

#include <algorithm>

void OscSubscriptions::forgetExpired(qint64 nowMs) {
    m_leases.removeIf([nowMs](const Lease& lease) { return lease.untilMs <= nowMs; });
}

OscSubscriptions::Outcome OscSubscriptions::subscribe(const OscPeer& peer, qint64 nowMs, qint64 heardUntilMs) {
    forgetExpired(heardUntilMs);
    for (Lease& lease : m_leases) {
        if (lease.peer == peer) {
            lease.untilMs = nowMs + m_leaseMs;
            return Outcome::Renewed;
        }
    }
    if (m_leases.size() >= m_capacity)
        return Outcome::Full;
    const auto sameAddress = [&peer](const Lease& lease) {
        return lease.peer.address.isEqual(peer.address);
    };
    if (std::count_if(m_leases.cbegin(), m_leases.cend(), sameAddress) >= m_capacityPerAddress)
        return Outcome::AddressFull;
    m_leases.append({peer, nowMs + m_leaseMs});
    return Outcome::Added;
}

QList<OscPeer> OscSubscriptions::current(qint64 heardUntilMs) {
    forgetExpired(heardUntilMs);
    QList<OscPeer> peers;
    for (const Lease& lease : m_leases)
        peers.append(lease.peer);
    return peers;
}

std::optional<qint64> OscSubscriptions::nextExpiryMs() const {
    if (m_leases.isEmpty())
        return std::nullopt;
    return std::min_element(m_leases.cbegin(), m_leases.cend(),
                            [](const Lease& a, const Lease& b) { return a.untilMs < b.untilMs; })
        ->untilMs;
}
