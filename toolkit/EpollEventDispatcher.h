#pragma once

#include <QAbstractEventDispatcher>

#include <atomic>
#include <map>
#include <set>
#include <vector>

class QSocketNotifier;

// The event loop of a thread that holds many connections, on Linux's epoll: each socket is handed to the kernel once
// (and again only when its notifiers change), so that a turn of the loop costs what is ready, not what is open. A
// change to the notifiers of a descriptor the kernel already watches is told just before the next wait, and only
// when the events wanted then differ from those the kernel holds: a socket's write notifier, enabled by a write and
// disabled by the flush right after it, costs the kernel nothing. Qt's
// own dispatchers hand every watched descriptor to poll() on every turn, which a server holding a thousand idle
// connections pays on each of the several turns a request takes.
//
// Install it before the application object: QCoreApplication::setEventDispatcher(new EpollEventDispatcher), Qt
// then owns it. Timers keep their deadlines on the monotonic clock and fire in order of deadline; a timer whose
// handler is still running (a nested event loop) does not fire again until it returns, as with Qt's dispatchers.
// A turn serves the sockets found ready first, then the timers due when it comes to them; a timer started by one of
// those timers' handlers waits for the next turn. So a reader on this loop reads what a timer's handler wrote before
// any timer that handler started fires (the hub's paced answers rely on it).
class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    // False when the kernel refused the epoll or eventfd descriptor; the dispatcher must not be installed then.
    bool isValid() const { return m_epoll >= 0 && m_wake >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    // Every enabled notifier of a descriptor: one descriptor may have more than one of a type (a server that accepts
    // by a notifier of its own beside QTcpServer's).
    struct Watched {
        std::vector<QSocketNotifier*> notifiers;
        bool inKernel = false;
        unsigned kernelEvents = 0; // what the kernel was last told, while inKernel
        bool changed = false;      // its notifiers changed since the kernel was last told
    };
    struct Timer {
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        qint64 deadlineNs = 0;
        bool running = false; // its event is being handled
    };

    void updateKernel(int descriptor);
    // A descriptor the kernel watches had its notifiers changed: told before the next wait. A new descriptor, or one
    // left without notifiers, is told at once (a closed descriptor's number may come back as another socket).
    void notifiersChanged(int descriptor);
    void tellKernelWhatChanged();
    // The events are this turn's own: a handler may run a nested loop that waits again.
    int activateSockets(const struct epoll_event* events, int ready);
    int activateTimers();
    // The time to the next deadline in whole ms (rounded up), 0 when one is due, -1 when there is no timer.
    int msToNextTimer() const;

    int m_epoll = -1;
    int m_wake = -1;
    std::map<int, Watched> m_watched;
    std::vector<int> m_changed; // descriptors to tell the kernel about before the next wait
    std::map<int, Timer> m_timers;
    // Every timer by its deadline, so that a turn looks at the timers due and the next one, not at every timer: a hub
    // holds a few thousand, and an idle one turns hundreds of times a second.
    std::set<std::pair<qint64, int>> m_deadlines;
    std::atomic<bool> m_interrupted{false};
};
