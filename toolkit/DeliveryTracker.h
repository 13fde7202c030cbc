#pragma once

#include "DeliveryTimings.h"
#include "SentBytes.h"

#include <QBasicTimer>
#include <QObject>

#include <functional>
#include <optional>

class QAbstractSocket;

// Follows bytes handed to a TCP connection until the peer's end has acknowledged every one of them. The amplifier
// answers no update frame, so TCP's acknowledgements are the only evidence that an update arrived: bytes merely handed
// to the kernel, or sent after the amplifier closed its end, are not delivered. This is the one place that counts
// delivery and applies the stall rule; the window, ostrel-ctl and the hub each follow their updates with it.
//
// A program that passes an update to an amplifier on a QTcpSocket uses it like this:
//
//     DeliveryTracker tracker(socket, DeliveryTimings{}, this);   // on the socket's own descriptor, no second one
//     socket.write(update);
//     tracker.follow(update.size());                              // right after handing the bytes over
//     connect(&tracker, &DeliveryTracker::completed, ...);        // every byte acknowledged: delivered
//     connect(&tracker, &DeliveryTracker::stalled, ...);          // no progress for stallLimit: a lost link
//     // when the socket reports an error or a disconnect, before it is closed or deleted:
//     tracker.linkEnded();  // then delivered() is what the amplifier had acknowledged, and
//                           // peerEndedFirst() says whether it had ended the link before the update began
//
// Bytes handed over before follow() (commands, a settings request) are not counted; bytes handed over after it
// (a setting command sent meanwhile) are not counted either, unless follow() is called for them too, which adds them to
// the delivery under way. A delivery ends once: by completed(), by stalled(), by linkEnded() or by stop(); after it
// ends, delivered() and total() keep their last values until the next follow() starts a new one.
class DeliveryTracker : public QObject {
    Q_OBJECT
public:
    // Where the counts come from: a socket, or in tests a fake.
    using Measure = std::function<std::optional<SentBytes>()>;

    DeliveryTracker(Measure measure, DeliveryTimings timings = {}, QObject* parent = nullptr);
    DeliveryTracker(const QAbstractSocket& socket, DeliveryTimings timings = {}, QObject* parent = nullptr);

    // `bytes` more were just handed to the socket. Starts a delivery, or adds to the one under way.
    void follow(qint64 bytes);
    // Counts now, besides the regular poll: when the socket has just written, say.
    void measure();
    // The link has ended: the delivery is over, unfinished unless the last count was full; completed() is not
    // emitted here. Counts are taken every `poll` and whenever measure() is called.
    void linkEnded();
    // Over without a word: the program has given up the link itself.
    void stop();

    bool isDelivering() const { return m_delivering; }
    // Bytes of this delivery the peer has acknowledged, never more than total().
    qint64 delivered() const { return m_delivered; }
    qint64 total() const { return m_total; }
    // The peer had closed or reset its end before the first byte of this delivery was handed over.
    bool peerEndedFirst() const { return m_peerEndedFirst; }
    const DeliveryTimings& timings() const { return m_timings; }

signals:
    // The delivery has taken longer than showProgressAfter and is still going.
    void slow(qint64 delivered, qint64 total);
    // More bytes were acknowledged.
    void progress(qint64 delivered, qint64 total);
    // Every byte acknowledged; the delivery is over.
    void completed();
    // No byte acknowledged for stallLimit; the delivery is over.
    void stalled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    enum class Announce { Now, Later };
    void count(const SentBytes& sent, Announce announce);
    void announce();
    void watchSocketNotifiers();
    void end();
    void startPrecise(QBasicTimer& timer, std::chrono::milliseconds interval);

    Measure m_measure;
    // The socket counted, when there is one: its descriptor is counted once more before the socket acts on it.
    const QAbstractSocket* m_socket = nullptr;
    DeliveryTimings m_timings;
    // Timers without objects of their own: a hub follows a delivery on each of a thousand links.
    QBasicTimer m_poll; // repeats
    QBasicTimer m_showProgress;
    QBasicTimer m_stall;
    bool m_delivering = false;
    // The acknowledged count at which this delivery's first byte starts; none when it cannot be known (the connection
    // was reset or could not be counted when the delivery began), and then nothing counts as delivered.
    std::optional<qint64> m_start;
    qint64 m_total = 0;
    qint64 m_delivered = 0;
    qint64 m_announced = 0; // the last count that progress() gave
    bool m_peerEndedFirst = false;
};
