#include "UpdateDelivery.h"

#include "OperatorTexts.h"

#include <algorithm>

UpdateDelivery::UpdateDelivery(Panel& panel, Socket& socket, MessageBox& messages, DeliveryTimings timings,
                               QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_socket(socket)
    , m_messages(messages) {
    m_poll.setInterval(timings.poll);
    connect(&m_poll, &QTimer::timeout, this, &UpdateDelivery::poll);

    // The operator relies on both intervals, so neither may fire early as a coarse timer can.
    m_showProgress.setSingleShot(true);
    m_showProgress.setTimerType(Qt::PreciseTimer);
    m_showProgress.setInterval(timings.showProgressAfter);
    connect(&m_showProgress, &QTimer::timeout, this, [this] { emit slow(m_delivered, m_total); });

    m_stall.setSingleShot(true);
    m_stall.setTimerType(Qt::PreciseTimer);
    m_stall.setInterval(timings.stallLimit);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        // The socket sees nothing wrong with a link that merely stopped moving, so the reason is the delivery's own.
        m_panel.linkProblem.setText(QString(reason::updateStalled).arg(m_stall.interval() / 1000.0));
        fail();
    });

    // The socket reports a lost link from inside its own state change; the message box's event loop must not run
    // there, so the failure is shown from the event loop.
    connect(&m_socket, &Socket::linkLost, this, [this] { m_linkLost = m_delivering; });
    connect(
        &m_socket, &Socket::linkLost, this,
        [this] {
            if (m_delivering && m_linkLost)
                fail();
        },
        Qt::QueuedConnection);
    connect(&m_socket, &Socket::closedByProgram, this, [this] {
        if (m_delivering)
            finish(false);
    });
}

void UpdateDelivery::follow(qint64 bytes) {
    m_total += bytes;
    if (m_delivering)
        return;
    m_delivering = true;
    m_linkLost = false;
    m_poll.start();
    m_showProgress.start();
    m_stall.start();
}

void UpdateDelivery::poll() {
    // Between the end of a link and the signal that says how it ended, nothing can be told from the socket.
    if (m_linkLost || m_socket.state() != Socket::Connected)
        return;
    const qint64 undelivered = m_socket.bytesUndelivered();
    const qint64 delivered = m_total - std::min(undelivered, m_total);
    if (delivered > m_delivered) {
        m_delivered = delivered;
        m_stall.start();
        emit progress(m_delivered, m_total);
    }
    // Setting commands sent meanwhile wait behind the update, so an empty socket means the update is through too.
    if (undelivered == 0)
        finish(true);
}

void UpdateDelivery::fail() {
    if (!m_delivering)
        return;
    // Over before the close, which ends a link this delivery has given up, and before the message box, whose event
    // loop would otherwise go on polling.
    stop();
    m_socket.close();
    m_panel.label3.setText(caption::linkDown);
    m_messages.show(message::lostConnection);
    finish(false);
}

void UpdateDelivery::stop() {
    m_delivering = false;
    m_poll.stop();
    m_showProgress.stop();
    m_stall.stop();
}

void UpdateDelivery::finish(bool delivered) {
    stop();
    m_total = 0;
    m_delivered = 0;
    emit ended(delivered);
}
