#include "DeliveryTracker.h"
#include "HoldingPeer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

// Short enough to keep the tests fast; the stall limit far above the poll, so that a busy machine cannot swap them.
const DeliveryTimings shortTimings{100ms, 1500ms, 2ms};

const QByteArray update(200'000, 'u'); // far more than the peer's receive window and the kernel's send buffer

// A plain QTcpSocket connected to `server`, as a program that passes updates through has one, and the peer's end.
struct Link {
    QTcpSocket socket;
    QTcpSocket* peer = nullptr; // none while the server holds the connection unread

    bool connectTo(QTcpServer& server, bool takePeer = true) {
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!socket.waitForConnected(5000))
            return false;
        if (!takePeer)
            return true;
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
            return false;
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }
};

// Waits in the kernel, without running the event loop, until the socket has seen the peer end its side: the socket
// object must not notice it first and close its descriptor.
bool waitForPeerEnd(const QTcpSocket& socket) {
    pollfd watched{int(socket.socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&watched, 1, 5000) == 1 && (watched.revents & (POLLRDHUP | POLLHUP));
}

} // namespace

// Counting what the peer's end has acknowledged, on a real connection over loopback, as every program that sends an
// update does.
class TestDeliveryTracker : public QObject {
    Q_OBJECT

private slots:
    // The counting rule, on counts a test sets: only what the peer acknowledged of this delivery's own bytes counts,
    // and nothing once a reset has made the start unknowable.
    void counting_data() {
        QTest::addColumn<QList<SentBytes>>("counts"); // the first when follow(1000) is called, then one per measure()
        QTest::addColumn<qint64>("delivered");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("peerEndedFirst");

        // clang-format off
        QTest::newRow("acknowledged in steps")     << QList<SentBytes>{{0, 1000}, {400, 600}, {1000, 0}}           << qint64(1000) << true  << false;
        QTest::newRow("bytes ahead do not count")  << QList<SentBytes>{{10, 1006}, {16, 1000}, {516, 500}}         << qint64(500)  << false << false;
        QTest::newRow("a reset empties the queue") << QList<SentBytes>{{0, 1000}, {300, 700}, {300, 0, true, true}} << qint64(300) << false << false;
        QTest::newRow("reset before the start")    << QList<SentBytes>{{50, 1000, true, true}, {1050, 0}}         << qint64(0)    << false << true;
        QTest::newRow("peer closed before start")  << QList<SentBytes>{{50, 1000, true}, {50, 0, true, true}}     << qint64(0)    << false << true;
        QTest::newRow("later bytes do not count")  << QList<SentBytes>{{0, 1000}, {900, 100}, {900, 5100}}         << qint64(900)  << false << false;
        // clang-format on
    }
    void counting() {
        QFETCH(QList<SentBytes>, counts);
        QFETCH(qint64, delivered);
        QFETCH(bool, completed);
        QFETCH(bool, peerEndedFirst);
        qsizetype next = 0;
        DeliveryTimings timings = shortTimings;
        timings.poll = 1h; // only the test's measure() counts
        DeliveryTracker tracker([&] { return counts.at(std::min(next, counts.size() - 1)); }, timings);
        QSignalSpy completedSpy(&tracker, &DeliveryTracker::completed);
        tracker.follow(1000);
        while (++next < counts.size())
            tracker.measure();
        QCOMPARE(tracker.delivered(), delivered);
        QCOMPARE(completedSpy.size(), completed ? 1 : 0);
        QCOMPARE(tracker.isDelivering(), !completed);
        QCOMPARE(tracker.peerEndedFirst(), peerEndedFirst);
    }

    // A peer that reads everything has everything: completed, with the count rising to the total and never past it.
    void aReadingPeerGetsEverything() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        Link link;
        QVERIFY(link.connectTo(server));
        qint64 atPeer = 0;
        connect(link.peer, &QTcpSocket::readyRead, this, [&] { atPeer += link.peer->readAll().size(); });

        DeliveryTracker tracker(link.socket, shortTimings);
        QSignalSpy progress(&tracker, &DeliveryTracker::progress);
        QSignalSpy completed(&tracker, &DeliveryTracker::completed);
        QSignalSpy stalled(&tracker, &DeliveryTracker::stalled);
        // A command before the update is not part of it.
        link.socket.write("dump\r\n");
        link.socket.write(update);
        tracker.follow(update.size());
        QVERIFY(tracker.isDelivering());
        QVERIFY(completed.wait(10000));
        QCOMPARE(tracker.delivered(), qint64(update.size()));
        QVERIFY(!tracker.isDelivering());
        QVERIFY(!tracker.peerEndedFirst());
        QTRY_COMPARE(atPeer, qint64(6 + update.size()));
        qint64 last = 0;
        for (const QList<QVariant>& step : std::as_const(progress)) {
            QVERIFY(step.at(0).toLongLong() > last);
            QCOMPARE(step.at(1).toLongLong(), qint64(update.size()));
            last = step.at(0).toLongLong();
        }
        QCOMPARE(last, qint64(update.size()));
        QCOMPARE(stalled.size(), 0);
    }

    // Bytes held in the kernels, unread by the peer, are not delivered, however long ago they were handed over; bytes
    // that were waiting ahead of the update do not count for it. When the peer reads, the delivery completes.
    void heldBytesAreNotDelivered() {
        HoldingPeer peer;
        QVERIFY(peer.listenWithSmallBuffer());
        Link link;
        QVERIFY(link.connectTo(peer, false));
        DeliveryTimings timings = shortTimings;
        timings.stallLimit = 60s;
        DeliveryTracker tracker(link.socket, timings);
        QSignalSpy slow(&tracker, &DeliveryTracker::slow);
        QSignalSpy completed(&tracker, &DeliveryTracker::completed);

        const QByteArray ahead(100'000, 'a'); // more than the peer's window: the update waits behind it
        link.socket.write(ahead);
        link.socket.write(update);
        tracker.follow(update.size());
        QVERIFY(slow.wait(5000));
        QCOMPARE(slow.first().at(0).toLongLong(), qint64(0));
        QTest::qWait(200);
        QCOMPARE(tracker.delivered(), qint64(0));
        QVERIFY(tracker.isDelivering());

        peer.drain();
        QVERIFY(completed.wait(10000));
        QCOMPARE(tracker.delivered(), qint64(update.size()));
        QTRY_COMPARE(peer.taken(), qint64(ahead.size() + update.size()));
    }

    // No acknowledgement for the stall limit ends the delivery as stalled, with what was acknowledged.
    void aStalledDeliveryEnds() {
        HoldingPeer peer;
        QVERIFY(peer.listenWithSmallBuffer());
        Link link;
        QVERIFY(link.connectTo(peer, false));
        DeliveryTracker tracker(link.socket, shortTimings);
        QSignalSpy stalled(&tracker, &DeliveryTracker::stalled);
        QSignalSpy completed(&tracker, &DeliveryTracker::completed);
        link.socket.write(update);
        tracker.follow(update.size());
        QVERIFY(stalled.wait(10000));
        QVERIFY(!tracker.isDelivering());
        QVERIFY(tracker.delivered() > 0); // the peer's kernel took what its window holds
        QVERIFY(tracker.delivered() < update.size());
        QCOMPARE(completed.size(), 0);
    }

    // A peer that has closed its end before the update has none of it, although its kernel took some before the reset
    // and the socket handed all of it over; the tracker says that the peer ended first.
    void aPeerThatClosedFirstGetsNothing() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        Link link;
        QVERIFY(link.connectTo(server));
        link.peer->close();
        QVERIFY(waitForPeerEnd(link.socket));

        DeliveryTracker tracker(link.socket, shortTimings);
        QSignalSpy completed(&tracker, &DeliveryTracker::completed);
        connect(&link.socket, &QTcpSocket::errorOccurred, &tracker, &DeliveryTracker::linkEnded);
        link.socket.write(update);
        tracker.follow(update.size());
        QTRY_VERIFY_WITH_TIMEOUT(!tracker.isDelivering(), 5000);
        QCOMPARE(tracker.delivered(), qint64(0));
        QVERIFY(tracker.peerEndedFirst());
        QCOMPARE(completed.size(), 0);
    }

    // A peer that resets the link mid-way had some of the update and not all of it: the bytes the reset threw away
    // are not counted as delivered, although the kernel no longer holds them, and every byte it took before the reset
    // is, although the socket closes its descriptor as it reads the reset: no poll in between is needed.
    void aResetCountsOnlyWhatWasAcknowledged() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const int window = 4096; // inherited by the connection: the peer's kernel cannot run far ahead of its reading
        QVERIFY(::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &window, sizeof window) == 0);
        Link link;
        QVERIFY(link.connectTo(server));
        // The peer reads a little at a time, as an amplifier writing its flash does, and resets the link mid-way.
        link.peer->setReadBufferSize(window);
        qint64 atPeer = 0;
        QTimer reader;
        connect(&reader, &QTimer::timeout, this, [&] {
            atPeer += link.peer->readAll().size();
            if (atPeer >= 50'000) {
                reader.stop();
                link.peer->abort(); // unread bytes in its kernel: the close is a reset
            }
        });
        reader.start(5ms);
        DeliveryTimings timings = shortTimings;
        timings.poll = 1h;
        DeliveryTracker tracker(link.socket, timings);
        QSignalSpy completed(&tracker, &DeliveryTracker::completed);
        connect(&link.socket, &QTcpSocket::errorOccurred, &tracker, &DeliveryTracker::linkEnded);
        link.socket.write(update);
        tracker.follow(update.size());
        QTRY_VERIFY_WITH_TIMEOUT(!tracker.isDelivering(), 10000);
        QCOMPARE(completed.size(), 0);
        QVERIFY2(tracker.delivered() >= atPeer, qPrintable(QString::number(tracker.delivered())));
        QVERIFY2(tracker.delivered() < update.size(), qPrintable(QString::number(tracker.delivered())));
        QVERIFY(!tracker.peerEndedFirst());
    }
};

QTEST_GUILESS_MAIN(TestDeliveryTracker)
#include "tst_deliverytracker.moc"
