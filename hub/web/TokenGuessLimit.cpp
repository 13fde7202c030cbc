/*
 * Keeps one record per address: its current delay, when its wait ends, when it last sent a wrong
 * token, and the tries refused since. wrong() both lengthens the delay and prunes the map.
 */
#include "TokenGuessLimit.h"

#include <algorithm>

qint64 TokenGuessLimit::waitMs(const QString& address, qint64 nowMs) const {
    const auto found = m_records.find(address);
    if (found == m_records.end())
        return 0;
    return qMax<qint64>(0, found->second.untilMs - nowMs);
}

void TokenGuessLimit::uncheckedTry(const QString& address) {
    if (const auto found = m_records.find(address); found != m_records.end())
        ++found->second.unchecked;
}

int TokenGuessLimit::wrong(const QString& address, qint64 nowMs) {
    // Addresses quiet for more than ten minutes are dropped first, so a returning address starts
    // again at the first delay.
    std::erase_if(m_records, [nowMs](const auto& entry) { return nowMs - entry.second.lastMs > forgetAfterMs; });
    if (m_records.size() >= maxAddresses && !m_records.contains(address)) {
        m_records.erase(std::min_element(m_records.begin(), m_records.end(), [](const auto& a, const auto& b) {
            return a.second.lastMs < b.second.lastMs;
        }));
    }
    Record& record = m_records[address];
    // Each wrong token doubles the delay up to the longest: 250, 500, 1000, 2000, 4000, 8000, 8000
    // ms.
    record.delayMs = record.delayMs == 0 ? firstDelayMs : qMin(record.delayMs * 2, longestDelayMs);
    record.untilMs = nowMs + record.delayMs;
    record.lastMs = nowMs;
    return std::exchange(record.unchecked, 0);
}
