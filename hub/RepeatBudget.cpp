/*
 * Counts events per kind and source in fixed windows numbered nowMs / m_windowMs. Every public
 * call first rolls to the window of its time, moving each source's held-back count into m_ended.
 * endedWindow() then returns those counts exactly once, and heldBackUntilMs() tells a timer when
 * to ask for them.
 */
#include "RepeatBudget.h"

#include <algorithm>
#include <vector>

void RepeatBudget::roll(qint64 nowMs) {
    if (windowOf(nowMs) == m_window)
        return;
    // The window is over: what it held back waits to be returned, in the order the sources were first counted.
    std::vector<std::pair<int, HeldBack>> held;
    for (const auto& [key, count] : m_counts)
        if (count.heldBack > 0)
            held.push_back({count.order, {key.first, key.second, count.heldBack}});
    // std::map iterates by key, so the stored first-counted order is restored here before the
    // entries are handed over.
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, entry] : held)
        m_ended.append(entry);
    m_counts.clear();
    m_window = windowOf(nowMs);
}

bool RepeatBudget::allow(const QString& kind, const QString& source, qint64 nowMs) {
    roll(nowMs);
    const Key key{kind, source};
    auto found = m_counts.find(key);
    if (found == m_counts.end())
        found = m_counts.emplace(key, Count{int(m_counts.size()), 0, 0}).first;
    Count& count = found->second;
    if (count.allowed < m_perWindow) {
        ++count.allowed;
        return true;
    }
    ++count.heldBack;
    return false;
}

QList<RepeatBudget::HeldBack> RepeatBudget::endedWindow(qint64 nowMs) {
    roll(nowMs);
    return std::exchange(m_ended, {});
}

std::optional<qint64> RepeatBudget::heldBackUntilMs() const {
    const bool anyHeld =
        std::any_of(m_counts.cbegin(), m_counts.cend(), [](const auto& entry) { return entry.second.heldBack > 0; });
    if (!anyHeld)
        return std::nullopt;
    // Example: with a 1000 ms window and the last call at 2500 ms, the window is 2 and this
    // returns 3000.
    return (m_window + 1) * m_windowMs;
}
