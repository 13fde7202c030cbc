#include "UpdateDelivery.h"

#include "OperatorTexts.h"

UpdateDelivery::UpdateDelivery(Panel& panel, Socket& socket, MessageBox& messages, DeliveryTimings timings,
                               QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_socket(socket)
    , m_messages(messages)
    , m_tracker([&socket] { return socket.sentBytes(); }, timings) {
    connect(&m_tracker, &DeliveryTracker::slow, this, &UpdateDelivery::slow);
    connect(&m_tracker, &DeliveryTracker::progress, this, &UpdateDelivery::progress);
    connect(&m_tracker, &DeliveryTracker::completed, this, [this] { finish(true); });
    connect(&m_tracker, &DeliveryTracker::stalled, this, [this] {
        // The socket sees nothing wrong with a link that merely stopped moving, so the reason is the delivery's own.
        m_panel.linkProblem.setText(
            QString(reason::updateStalled).arg(double(m_tracker.timings().stallLimit.count()) / 1000.0));
        fail();
    });

    // The socket reports a lost link from inside its own state change; the message box's event loop must not run
    // there, so the failure is shown from the event loop.
    connect(&m_socket, &Socket::linkLost, this, [this] {
        m_linkLost = m_delivering;
        m_tracker.linkEnded();
    });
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
    if (!m_delivering) {
        m_delivering = true;
        m_linkLost = false;
    }
    m_tracker.follow(bytes);
}

void UpdateDelivery::fail() {
    if (!m_delivering)
        return;
    // Over before the close, which ends a link this delivery has given up, and before the message box, whose event
    // loop would otherwise go on counting.
    m_tracker.stop();
    m_delivering = false;
    m_socket.close();
    m_panel.label3.setText(caption::linkDown);
    m_messages.show(message::lostConnection);
    emit ended(false);
}

void UpdateDelivery::finish(bool delivered) {
    m_tracker.stop();
    m_delivering = false;
    emit ended(delivered);
}
