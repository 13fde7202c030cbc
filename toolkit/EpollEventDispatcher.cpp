#include "EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int maxEventsPerWait = 256;

qint64 nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent)
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_wake;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    }
}

EpollEventDispatcher::~EpollEventDispatcher() {
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

// ---- Sockets ------------------------------------------------------------------------------------------------------

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int descriptor = int(notifier->socket());
    std::vector<QSocketNotifier*>& notifiers = m_watched[descriptor].notifiers;
    if (std::find(notifiers.begin(), notifiers.end(), notifier) == notifiers.end())
        notifiers.push_back(notifier);
    notifiersChanged(descriptor);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const int descriptor = int(notifier->socket());
    const auto found = m_watched.find(descriptor);
    if (found == m_watched.end())
        return;
    std::erase(found->second.notifiers, notifier);
    notifiersChanged(descriptor);
}

void EpollEventDispatcher::notifiersChanged(int descriptor) {
    Watched& watched = m_watched[descriptor];
    if (!watched.inKernel || watched.notifiers.empty()) {
        updateKernel(descriptor);
        return;
    }
    if (!watched.changed) {
        watched.changed = true;
        m_changed.push_back(descriptor);
    }
}

void EpollEventDispatcher::tellKernelWhatChanged() {
    // A handler of the updates below cannot run: nothing here sends an event, so the list stays as it is.
    for (const int descriptor : m_changed) {
        const auto found = m_watched.find(descriptor);
        if (found != m_watched.end() && found->second.changed)
            updateKernel(descriptor);
    }
    m_changed.clear();
}

namespace {

unsigned epollEventsFor(QSocketNotifier::Type type) {
    switch (type) {
    case QSocketNotifier::Read:
        return EPOLLIN;
    case QSocketNotifier::Write:
        return EPOLLOUT;
    case QSocketNotifier::Exception:
        return EPOLLPRI;
    }
    return 0;
}

// Which notifiers an event wakes, as poll() would: a hang-up or an error wakes the readers, an error the writers too.
bool wakes(unsigned events, QSocketNotifier::Type type) {
    switch (type) {
    case QSocketNotifier::Read:
        return events & (EPOLLIN | EPOLLHUP | EPOLLERR);
    case QSocketNotifier::Write:
        return events & (EPOLLOUT | EPOLLERR);
    case QSocketNotifier::Exception:
        return events & EPOLLPRI;
    }
    return false;
}

} // namespace

// Level-triggered, as poll() is: a descriptor that stays readable is told again on the next turn.
void EpollEventDispatcher::updateKernel(int descriptor) {
    const auto found = m_watched.find(descriptor);
    if (found == m_watched.end())
        return;
    Watched& watched = found->second;
    watched.changed = false;
    epoll_event event{};
    event.data.fd = descriptor;
    for (const QSocketNotifier* notifier : watched.notifiers)
        event.events |= epollEventsFor(notifier->type());
    if (watched.inKernel && event.events == watched.kernelEvents)
        return;
    if (event.events == 0) {
        if (watched.inKernel)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
        m_watched.erase(found);
        return;
    }
    if (watched.inKernel && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, descriptor, &event) == 0) {
        watched.kernelEvents = event.events;
        return;
    }
    // Not in the kernel's set, or no longer: a closed descriptor leaves it by itself, and its number may come back.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &event) == 0 ||
        (errno == EEXIST && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, descriptor, &event) == 0)) {
        watched.inKernel = true;
        watched.kernelEvents = event.events;
        return;
    }
    qWarning("EpollEventDispatcher: cannot watch descriptor %d (errno %d)", descriptor, errno);
    watched.inKernel = false;
}

int EpollEventDispatcher::activateSockets(const epoll_event* ready, int count) {
    int activated = 0;
    QEvent event(QEvent::SockAct);
    for (int n = 0; n < count; ++n) {
        const int descriptor = ready[n].data.fd;
        if (descriptor == m_wake)
            continue;
        const auto found = m_watched.find(descriptor);
        if (found == m_watched.end())
            continue;
        // A handler may remove (and delete) or add notifiers of this descriptor: each is looked up again, by its
        // address alone, before it is touched.
        const std::vector<QSocketNotifier*> notifiers = found->second.notifiers;
        for (QSocketNotifier* notifier : notifiers) {
            const auto still = m_watched.find(descriptor);
            if (still == m_watched.end())
                break;
            const std::vector<QSocketNotifier*>& now = still->second.notifiers;
            if (std::find(now.begin(), now.end(), notifier) == now.end())
                continue;
            if (!wakes(ready[n].events, notifier->type()))
                continue;
            QCoreApplication::sendEvent(notifier, &event);
            ++activated;
        }
    }
    return activated;
}

// ---- Timers -------------------------------------------------------------------------------------------------------

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) {
    unregisterTimer(timerId);
    const qint64 deadline = nowNs() + interval * 1'000'000;
    m_timers[timerId] = Timer{interval, timerType, object, deadline, false};
    m_deadlines.emplace(deadline, timerId);
}

bool EpollEventDispatcher::unregisterTimer(int timerId) {
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return false;
    m_deadlines.erase({found->second.deadlineNs, timerId});
    m_timers.erase(found);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object) {
    const auto removed = std::erase_if(m_timers, [this, object](const auto& entry) {
        if (entry.second.object != object)
            return false;
        m_deadlines.erase({entry.second.deadlineNs, entry.first});
        return true;
    });
    return removed > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> timers;
    for (const auto& [id, timer] : m_timers) {
        if (timer.object == object)
            timers.append(TimerInfo(id, int(timer.intervalMs), timer.type));
    }
    return timers;
}

int EpollEventDispatcher::remainingTime(int timerId) {
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return -1;
    const qint64 left = found->second.deadlineNs - nowNs();
    return left <= 0 ? 0 : int((left + 999'999) / 1'000'000);
}

int EpollEventDispatcher::msToNextTimer() const {
    // A running timer (its handler in a nested loop) waits for its handler, so the next deadline is another's.
    const auto next = std::find_if(m_deadlines.cbegin(), m_deadlines.cend(),
                                   [this](const auto& deadline) { return !m_timers.at(deadline.second).running; });
    if (next == m_deadlines.cend())
        return -1;
    const qint64 left = next->first - nowNs();
    return left <= 0 ? 0 : int(std::min<qint64>((left + 999'999) / 1'000'000, 24 * 3600 * 1000));
}

// Every timer due now fires once, earliest deadline first; its next deadline is one interval on, or one interval from
// now when it fell behind. A timer that an earlier handler of the turn started again waits for its new deadline.
int EpollEventDispatcher::activateTimers() {
    const qint64 now = nowNs();
    std::vector<int> due;
    for (auto deadline = m_deadlines.cbegin(); deadline != m_deadlines.cend() && deadline->first <= now; ++deadline) {
        if (!m_timers.at(deadline->second).running)
            due.push_back(deadline->second);
    }
    int activated = 0;
    for (const int id : due) {
        const auto found = m_timers.find(id);
        if (found == m_timers.end() || found->second.running || found->second.deadlineNs > now)
            continue;
        Timer& timer = found->second;
        const qint64 interval = timer.intervalMs * 1'000'000;
        m_deadlines.erase({timer.deadlineNs, id});
        timer.deadlineNs += interval;
        if (timer.deadlineNs <= now && interval > 0)
            timer.deadlineNs = now + interval;
        m_deadlines.emplace(timer.deadlineNs, id);
        timer.running = true;
        QObject* object = timer.object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++activated;
        // The handler may have stopped the timer, or stopped it and got the same id back for a new one.
        if (const auto after = m_timers.find(id); after != m_timers.end())
            after->second.running = false;
    }
    return activated;
}

// ---- The loop -----------------------------------------------------------------------------------------------------

void EpollEventDispatcher::wakeUp() {
    const eventfd_t one = 1;
    ::eventfd_write(m_wake, one);
}

void EpollEventDispatcher::interrupt() {
    m_interrupted.store(true);
    wakeUp();
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    m_interrupted.store(false);
    emit awake();
    // Posting an event wakes the dispatcher, so an event posted from here on ends the wait below at once.
    QCoreApplication::sendPostedEvents();
    if (m_interrupted.load())
        return false;

    tellKernelWhatChanged();
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents);
    int timeout = mayWait ? msToNextTimer() : 0;
    if (mayWait)
        emit aboutToBlock();
    epoll_event events[maxEventsPerWait];
    int ready = ::epoll_wait(m_epoll, events, maxEventsPerWait, timeout);
    if (ready < 0)
        ready = 0; // interrupted by a signal: the turn goes on with the timers
    emit awake();
    bool woken = false;
    for (int n = 0; n < ready; ++n) {
        if (events[n].data.fd == m_wake)
            woken = true;
    }
    if (woken) {
        eventfd_t count = 0;
        ::eventfd_read(m_wake, &count);
    }
    if (m_interrupted.load())
        return false;
    int activated = 0;
    if (!flags.testFlag(QEventLoop::ExcludeSocketNotifiers))
        activated += activateSockets(events, ready);
    if (!flags.testFlag(QEventLoop::X11ExcludeTimers))
        activated += activateTimers();
    return activated > 0 || woken;
}
