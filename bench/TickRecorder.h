#pragma once

#include <QObject>
#include <QTimer>

#include <vector>

// A 10 ms timer on the event thread that notes when each tick came. A handler that keeps the event loop busy shows up
// as a gap between two ticks longer than 10 ms.
class TickRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int intervalMs = 10;

    explicit TickRecorder(QObject* parent = nullptr);

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    bool hasTickAfter(long long ns) const { return !m_ticks.empty() && m_ticks.back() > ns; }
    // The longest time between two successive ticks among those around the span from fromNs to toNs: the gap that
    // holds fromNs, every gap inside, and the gap that holds toNs. 0 when no tick came after toNs yet.
    long long longestGapNs(long long fromNs, long long toNs) const;

private:
    QTimer m_timer;
    std::vector<long long> m_ticks;
};
