#include "TickRecorder.h"

#include "Clock.h"

#include <algorithm>

TickRecorder::TickRecorder(QObject* parent)
    : QObject(parent) {
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_ticks.reserve(1 << 16);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_ticks.push_back(nowNs()); });
}

long long TickRecorder::longestGapNs(long long fromNs, long long toNs) const {
    // The last tick at or before fromNs opens the first gap; the first tick after toNs closes the last.
    auto first = std::upper_bound(m_ticks.begin(), m_ticks.end(), fromNs);
    if (first != m_ticks.begin())
        --first;
    const auto last = std::upper_bound(m_ticks.begin(), m_ticks.end(), toNs);
    if (last == m_ticks.end())
        return 0;
    long long longest = 0;
    for (auto tick = first; tick != last; ++tick)
        longest = std::max(longest, *(tick + 1) - *tick);
    return longest;
}
