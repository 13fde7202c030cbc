/*
 * Event-loop waits for the benchmarks: one until a condition holds or a limit passes, one for a
 * fixed time.
 */
#include "Waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    // Wakes the loop when the time is up, should nothing else happen.
    QTimer alarm;
    // Without this timer, WaitForMoreEvents could sleep past the deadline with no other event due
    // to wake it.
    alarm.setSingleShot(true);
    alarm.start(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void runEventsFor(std::chrono::milliseconds length) {
    QEventLoop loop;
    QTimer::singleShot(length, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
