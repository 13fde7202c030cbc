/*
 * Counts the connections a front holds, per normalized client address and in total, and parses the
 * allow list that admit() checks first. Both admit() and release() normalize the peer. An
 * IPv4-mapped IPv6 peer and its plain IPv4 form therefore share one count, and each release must
 * name a peer that was admitted.
 */
#include "ConnectionGate.h"

#include <QStringList>

#include <algorithm>

QHostAddress ConnectionGate::normalized(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return QHostAddress(ipv4);
    QHostAddress plain = address;
    plain.setScopeId(QString());
    return plain;
}

ConnectionGate::Verdict ConnectionGate::admit(const QHostAddress& peer) {
    const QHostAddress address = normalized(peer);
    // The allow list is checked before any counting, so a refused address never enters
    // m_perAddress.
    if (!m_limits.allowed.isEmpty() &&
        std::none_of(m_limits.allowed.cbegin(), m_limits.allowed.cend(),
                     [&address](const auto& network) { return address.isInSubnet(network); }))
        return Verdict::NotAllowed;
    // operator[] inserts a zero count for an address seen for the first time. Each refusal below
    // removes that entry again when it is still zero, so the hash holds only addresses with
    // admitted connections.
    int& fromAddress = m_perAddress[address];
    // A perAddress limit of zero or less refuses every address, and the new zero entry is removed
    // at once.
    if (fromAddress >= m_limits.perAddress) {
        if (fromAddress == 0)
            m_perAddress.remove(address);
        return Verdict::AddressFull;
    }
    if (m_total >= m_limits.total) {
        if (fromAddress == 0)
            m_perAddress.remove(address);
        return Verdict::FrontFull;
    }
    // The per-address count and the total rise together. Only Admitted takes a place.
    ++fromAddress;
    ++m_total;
    return Verdict::Admitted;
}

void ConnectionGate::release(const QHostAddress& peer) {
    const auto found = m_perAddress.find(normalized(peer));
    // A peer with no count is ignored and the total is left alone. This keeps a stray release from
    // driving m_total below the real number.
    if (found == m_perAddress.end())
        return;
    // The entry is dropped when its count reaches zero, matching admit(), which leaves no zero
    // entries behind.
    if (--found.value() <= 0)
        m_perAddress.erase(found);
    --m_total;
}

QString ConnectionGate::refusalText(Verdict verdict) const {
    switch (verdict) {
    case Verdict::Admitted:
        return {};
    case Verdict::NotAllowed:
        return QStringLiteral("its address is not in the allow list");
    case Verdict::AddressFull:
        return QStringLiteral("its address already holds %1 connections").arg(m_limits.perAddress);
    case Verdict::FrontFull:
        return QStringLiteral("the front already holds %1 connections").arg(m_limits.total);
    }
    // Reached only for a value outside the enum, and it gives the same empty text as Admitted.
    return {};
}

bool parseAllowList(const QString& flag, const QString& text, QList<QPair<QHostAddress, int>>& networks,
                    QString& error) {
    QList<QPair<QHostAddress, int>> parsed;
    // Splitting empty text gives one empty item, and a trailing comma gives an empty last item.
    // Both are refused by the check below.
    for (const QString& item : text.split(QLatin1Char(','))) {
        const QString trimmed = item.trimmed();
        // A bare address is a network of that one address.
        const QString withPrefix =
            trimmed.contains(QLatin1Char('/'))
                ? trimmed
                : trimmed + (trimmed.contains(QLatin1Char(':')) ? QStringLiteral("/128") : QStringLiteral("/32"));
        const QPair<QHostAddress, int> network = QHostAddress::parseSubnet(withPrefix);
        if (trimmed.isEmpty() || network.first.isNull() || network.second < 0) {
            error = QStringLiteral("%1 wants addresses or networks as ADDR[/BITS], separated by commas, not \"%2\"")
                        .arg(flag, trimmed);
            return false;
        }
        // An IPv4 network written as IPv4-mapped IPv6 is matched as the IPv4 network it is.
        const QHostAddress address = ConnectionGate::normalized(network.first);
        // The protocols differ only when normalization turned a mapped IPv6 address into IPv4.
        const bool mapped = address.protocol() != network.first.protocol();
        parsed << QPair<QHostAddress, int>(address, mapped ? qMax(0, network.second - 96) : network.second);
    }
    // The caller's list is replaced only when every item parsed. On failure it is left untouched.
    networks = parsed;
    return true;
}
