#include "DeliveryTracker.h"

#include <QAbstractSocket>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

DeliveryTracker::DeliveryTracker(Measure measure, DeliveryTimings timings, QObject* parent)
    : QObject(parent)
    , m_measure(std::move(measure))
    , m_timings(timings) {}

void DeliveryTracker::startPrecise(QBasicTimer& timer, std::chrono::milliseconds interval) {
    // The operator relies on the progress and stall intervals, so none may fire early as a coarse timer can.
    timer.start(int(interval.count()), Qt::PreciseTimer, this);
}

void DeliveryTracker::timerEvent(QTimerEvent* event) {
    const int id = event->timerId();
    if (id == m_poll.timerId()) {
        measure();
    } else if (id == m_showProgress.timerId()) {
        m_showProgress.stop();
        emit slow(m_delivered, m_total);
    } else if (id == m_stall.timerId()) {
        end();
        emit stalled();
    } else {
        QObject::timerEvent(event);
    }
}

DeliveryTracker::DeliveryTracker(const QAbstractSocket& socket, DeliveryTimings timings, QObject* parent)
    : DeliveryTracker([&socket] { return sentBytesOf(socket); }, timings, parent) {
    m_socket = &socket;
}

void DeliveryTracker::follow(qint64 bytes) {
    if (m_delivering) {
        m_total += bytes;
        measure();
        return;
    }
    m_delivering = true;
    m_total = bytes;
    m_delivered = 0;
    m_announced = 0;
    watchSocketNotifiers();
    const std::optional<SentBytes> sent = m_measure();
    m_peerEndedFirst = sent && sent->peerEnded;
    m_start.reset();
    if (sent && !sent->pendingLost)
        m_start = sent->acknowledged + sent->pending - bytes;
    startPrecise(m_poll, m_timings.poll);
    startPrecise(m_showProgress, m_timings.showProgressAfter);
    startPrecise(m_stall, m_timings.stallLimit);
    if (sent)
        count(*sent, Announce::Now);
}

void DeliveryTracker::measure() {
    if (!m_delivering)
        return;
    if (const std::optional<SentBytes> sent = m_measure())
        count(*sent, Announce::Now);
}

void DeliveryTracker::count(const SentBytes& sent, Announce announce) {
    if (!m_start)
        return;
    const qint64 delivered = std::clamp(sent.acknowledged - *m_start, qint64(0), m_total);
    if (delivered > m_delivered) {
        m_delivered = delivered;
        if (m_delivering)
            startPrecise(m_stall, m_timings.stallLimit);
    }
    if (announce == Announce::Now)
        this->announce();
    else if (m_delivering)
        QMetaObject::invokeMethod(this, &DeliveryTracker::announce, Qt::QueuedConnection);
}

void DeliveryTracker::announce() {
    if (!m_delivering)
        return; // the owner has heard the end and reads delivered() itself
    if (m_delivered > m_announced) {
        m_announced = m_delivered;
        emit progress(m_delivered, m_total);
    }
    if (m_delivered == m_total) {
        end();
        emit completed();
    }
}

void DeliveryTracker::watchSocketNotifiers() {
    if (!m_socket)
        return;
    // The socket makes its notifiers when it connects and again for every new connection; a filter installed twice
    // is still called once.
    for (QSocketNotifier* notifier : m_socket->findChildren<QSocketNotifier*>())
        notifier->installEventFilter(this);
}

bool DeliveryTracker::eventFilter(QObject* watched, QEvent* event) {
    // The socket is about to act on its descriptor: when the peer has reset the link, it reads that, closes the
    // descriptor and only then reports it, and the acknowledgements that came just before the reset are lost unless
    // they are counted now. Only the count is taken here; the signals follow from the event loop, since their
    // receivers may well close the socket, and with it the notifier that is being served.
    if (event->type() == QEvent::SockAct && m_delivering) {
        if (const std::optional<SentBytes> sent = m_measure())
            count(*sent, Announce::Later);
    }
    return QObject::eventFilter(watched, event);
}

void DeliveryTracker::linkEnded() {
    // No last count: by the time a QTcpSocket reports the end, it has closed its descriptor already (and may still
    // name its number, which a new connection can take). The count taken just before the socket read the end stands.
    end();
}

void DeliveryTracker::stop() {
    end();
}

void DeliveryTracker::end() {
    m_delivering = false;
    m_poll.stop();
    m_showProgress.stop();
    m_stall.stop();
}
