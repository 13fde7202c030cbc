#include "DeliveryTracker.h"

#include <QAbstractSocket>

#include <algorithm>
#include <utility>

DeliveryTracker::DeliveryTracker(Measure measure, DeliveryTimings timings, QObject* parent)
    : QObject(parent)
    , m_measure(std::move(measure))
    , m_timings(timings) {
    m_poll.setTimerType(Qt::PreciseTimer);
    m_poll.setInterval(timings.poll);
    connect(&m_poll, &QTimer::timeout, this, &DeliveryTracker::measure);

    // The operator relies on both intervals, so neither may fire early as a coarse timer can.
    m_showProgress.setSingleShot(true);
    m_showProgress.setTimerType(Qt::PreciseTimer);
    m_showProgress.setInterval(timings.showProgressAfter);
    connect(&m_showProgress, &QTimer::timeout, this, [this] { emit slow(m_delivered, m_total); });

    m_stall.setSingleShot(true);
    m_stall.setTimerType(Qt::PreciseTimer);
    m_stall.setInterval(timings.stallLimit);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        end();
        emit stalled();
    });
}

DeliveryTracker::DeliveryTracker(const QAbstractSocket& socket, DeliveryTimings timings, QObject* parent)
    : DeliveryTracker([&socket] { return sentBytesOf(socket); }, timings, parent) {}

void DeliveryTracker::follow(qint64 bytes) {
    if (m_delivering) {
        m_total += bytes;
        measure();
        return;
    }
    m_delivering = true;
    m_total = bytes;
    m_delivered = 0;
    const std::optional<SentBytes> sent = m_measure();
    m_peerEndedFirst = sent && sent->peerEnded;
    m_start.reset();
    if (sent && !sent->pendingLost)
        m_start = sent->acknowledged + sent->pending - bytes;
    m_poll.start();
    m_showProgress.start();
    m_stall.start();
    if (sent)
        count(*sent);
}

void DeliveryTracker::measure() {
    if (!m_delivering)
        return;
    if (const std::optional<SentBytes> sent = m_measure())
        count(*sent);
}

void DeliveryTracker::count(const SentBytes& sent) {
    if (!m_start)
        return;
    const qint64 delivered = std::clamp(sent.acknowledged - *m_start, qint64(0), m_total);
    if (delivered > m_delivered) {
        m_delivered = delivered;
        if (m_delivering)
            m_stall.start();
        emit progress(m_delivered, m_total);
    }
    if (m_delivering && m_delivered == m_total) {
        end();
        emit completed();
    }
}

void DeliveryTracker::linkEnded() {
    // No last count: by the time a QTcpSocket reports the end, it has closed its descriptor already (and may still
    // name its number, which a new connection can take). The last poll's count stands, which never claims too much.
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
