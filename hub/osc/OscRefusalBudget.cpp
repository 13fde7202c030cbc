#include "OscRefusalBudget.h"

#include <algorithm>
#include <vector>

void OscRefusalBudget::roll(qint64 nowMs) {
    if (windowOf(nowMs) == m_window)
        return;
    // The window is over: what it held back waits to be returned, in the order the peers were first refused.
    std::vector<std::pair<int, HeldBack>> held;
    for (const auto& [key, count] : m_counts)
        if (count.heldBack > 0)
            held.push_back({count.order, {{QHostAddress(key.first), key.second}, count.heldBack}});
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, entry] : held)
        m_ended.append(entry);
    m_counts.clear();
    m_window = windowOf(nowMs);
}

bool OscRefusalBudget::allow(const OscPeer& peer, qint64 nowMs) {
    roll(nowMs);
    const Key key{peer.address.toString(), peer.port};
    auto found = m_counts.find(key);
    if (found == m_counts.end())
        found = m_counts.emplace(key, Count{int(m_counts.size()), 0, 0}).first;
    Count& count = found->second;
    if (count.told < m_perWindow) {
        ++count.told;
        return true;
    }
    ++count.heldBack;
    return false;
}

QList<OscRefusalBudget::HeldBack> OscRefusalBudget::endedWindow(qint64 nowMs) {
    roll(nowMs);
    return std::exchange(m_ended, {});
}

std::optional<qint64> OscRefusalBudget::heldBackUntilMs() const {
    const bool anyHeld =
        std::any_of(m_counts.cbegin(), m_counts.cend(), [](const auto& entry) { return entry.second.heldBack > 0; });
    if (!anyHeld)
        return std::nullopt;
    return (m_window + 1) * m_windowMs;
}
