/*
 * Implements the AvahiPoll function table on Qt: each Avahi watch becomes a pair of
 * QSocketNotifiers on its descriptor and each timeout a single-shot QTimer, all parented to the
 * AvahiQtPoll whose pointer sits in the table's userdata. Avahi calls the table's functions to
 * create, change and free these, and the signals of the notifiers and timers call back into Avahi
 * on the event loop.
 */
#include "AvahiQtPoll.h"

#include <avahi-common/timeval.h>

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <climits>

// Avahi declares these two and leaves them to the poll's author.
struct AvahiWatch {
    int fd = -1;
    // The event that last fired, which watchGetEvents() returns to the callback.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* readable = nullptr; // children of the poll
    QSocketNotifier* writable = nullptr;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer* timer = nullptr; // child of the poll
};

namespace {

AvahiQtPoll* pollOf(const AvahiPoll* api) {
    return static_cast<AvahiQtPoll*>(api->userdata);
}

void setWatchEvents(AvahiWatch* watch, AvahiWatchEvent events) {
    watch->readable->setEnabled((events & AVAHI_WATCH_IN) != 0);
    watch->writable->setEnabled((events & AVAHI_WATCH_OUT) != 0);
}

// The callback may free the watch: nothing of it is touched after the call.
void fire(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->happened = event;
    watch->callback(watch, watch->fd, event, watch->userdata);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata) {
    AvahiQtPoll* poll = pollOf(api);
    // Both notifiers are always made; setWatchEvents() enables just the directions Avahi asked
    // for.
    auto* watch = new AvahiWatch{fd, AvahiWatchEvent(0), callback, userdata, nullptr, nullptr};
    watch->readable = new QSocketNotifier(fd, QSocketNotifier::Read, poll);
    watch->writable = new QSocketNotifier(fd, QSocketNotifier::Write, poll);
    // The lambdas hold the raw watch pointer, which is why watchFree() disconnects them before
    // deleting it.
    QObject::connect(watch->readable, &QSocketNotifier::activated, poll, [watch] { fire(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->writable, &QSocketNotifier::activated, poll, [watch] { fire(watch, AVAHI_WATCH_OUT); });
    setWatchEvents(watch, events);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events) {
    setWatchEvents(watch, events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->happened;
}

void watchFree(AvahiWatch* watch) {
    // Freed from its own callback as often as not: the notifiers go once the event loop is back.
    for (QSocketNotifier* notifier : {watch->readable, watch->writable}) {
        notifier->setEnabled(false);
        notifier->disconnect();
        notifier->deleteLater();
    }
    delete watch;
}

void startTimeout(AvahiTimeout* timeout, const struct timeval* when) {
    if (!when) {
        timeout->timer->stop();
        return;
    }
    // avahi_age() is how long ago the moment was: negative for one still to come.
    const AvahiUsec ahead = -avahi_age(when);
    // Microseconds round up to whole milliseconds, and a moment already past gives 0: 1500 µs
    // ahead waits 2 ms, and 5000 µs ago gives -4, clamped to 0.
    timeout->timer->start(int(std::clamp<AvahiUsec>((ahead + 999) / 1000, 0, INT_MAX)));
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
    AvahiQtPoll* poll = pollOf(api);
    auto* timeout = new AvahiTimeout{callback, userdata, new QTimer(poll)};
    // Fires once per start; timeoutUpdate() restarts it or, with a null time, stops it.
    timeout->timer->setSingleShot(true);
    timeout->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timeout->timer, &QTimer::timeout, poll,
                     [timeout] { timeout->callback(timeout, timeout->userdata); });
    startTimeout(timeout, when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when) {
    startTimeout(timeout, when);
}

void timeoutFree(AvahiTimeout* timeout) {
    timeout->timer->stop();
    timeout->timer->disconnect();
    // deleteLater lets this run even from inside the timer's own timeout callback.
    timeout->timer->deleteLater();
    delete timeout;
}

} // namespace

AvahiQtPoll::AvahiQtPoll(QObject* parent)
    : QObject(parent) {
    // pollOf() reads this userdata back to find the parent of new notifiers and timers.
    m_poll.userdata = this;
    m_poll.watch_new = watchNew;
    m_poll.watch_update = watchUpdate;
    m_poll.watch_get_events = watchGetEvents;
    m_poll.watch_free = watchFree;
    m_poll.timeout_new = timeoutNew;
    m_poll.timeout_update = timeoutUpdate;
    m_poll.timeout_free = timeoutFree;
}

// The notifiers and timers still alive, as children, are deleted with this object.
AvahiQtPoll::~AvahiQtPoll() = default;
