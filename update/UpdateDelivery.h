#pragma once

#include "DeliveryTracker.h"
#include "MessageBox.h"
#include "Panel.h"
#include "Socket.h"

#include <QObject>

// Follows an update from the moment it is handed to the socket until the amplifier has all of it, with the
// DeliveryTracker that counts what the amplifier's end has acknowledged. A link that ends on the peer's side, or that
// makes no progress for the stall limit, fails the delivery: Label3 reads "Not Connected" and the operator is told
// once. A close by the program ends it quietly, because whoever closed the link reports why.
class UpdateDelivery : public QObject {
    Q_OBJECT
public:
    UpdateDelivery(Panel& panel, Socket& socket, MessageBox& messages, DeliveryTimings timings = {},
                   QObject* parent = nullptr);

    // `bytes` more were just handed to the socket; a delivery already under way grows by them.
    void follow(qint64 bytes);

    bool isDelivering() const { return m_delivering; }
    qint64 delivered() const { return m_delivering ? m_tracker.delivered() : 0; }
    qint64 total() const { return m_delivering ? m_tracker.total() : 0; }

signals:
    // The delivery has taken longer than showProgressAfter and is still going.
    void slow(qint64 delivered, qint64 total);
    void progress(qint64 delivered, qint64 total);
    // The delivery is over: every byte acknowledged, or the link failed (after the operator dismissed the message),
    // or the program closed the link.
    void ended(bool delivered);

private:
    void fail();
    void finish(bool delivered);

    Panel& m_panel;
    Socket& m_socket;
    MessageBox& m_messages;
    DeliveryTracker m_tracker;
    bool m_delivering = false;
    bool m_linkLost = false;
};
