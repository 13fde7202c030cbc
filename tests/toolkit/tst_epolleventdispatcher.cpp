// The epoll event loop under the Qt classes the hub uses: timers, sockets, posted and deferred events, nested loops
// and wake-ups from another thread. The whole test runs on it.
#include "EpollEventDispatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

class TestEpollEventDispatcher : public QObject {
    Q_OBJECT
private slots:
    void isTheThreadsDispatcher() {
        QVERIFY(qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance()));
    }

    // Single-shot timers fire once each, in the order of their deadlines, whatever the order they were started in.
    void timersFireInOrderOfDeadline() {
        QList<int> fired;
        for (const int ms : {60, 0, 30, 10, 30})
            QTimer::singleShot(ms, this, [&fired, ms] { fired << ms; });
        QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 5, 2000);
        QCOMPARE(fired, (QList<int>{0, 10, 30, 30, 60}));
        QTest::qWait(100);
        QCOMPARE(fired.size(), 5);
    }

    // Of two timers due in the same turn, one that the first's handler starts again waits for its new deadline.
    void timerStartedAgainInTheTurnWaits() {
        QTimer first;
        QTimer second;
        first.setSingleShot(true);
        second.setSingleShot(true);
        int secondFired = 0;
        connect(&first, &QTimer::timeout, this, [&] { second.start(60'000); });
        connect(&second, &QTimer::timeout, this, [&] { ++secondFired; });
        first.start(0);
        second.start(0);
        // Both are due once the thread has slept; one turn fires what is due.
        QThread::msleep(20);
        QCoreApplication::processEvents();
        QVERIFY(!first.isActive());
        QVERIFY(second.isActive());
        QCOMPARE(secondFired, 0);
    }

    // A repeating timer keeps its pace, tells the time left, and stops when told, from its own handler too.
    void repeatingTimerKeepsItsPaceAndStops() {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(20);
        int ticks = 0;
        connect(&timer, &QTimer::timeout, this, [&] {
            if (++ticks == 5)
                timer.stop();
        });
        QElapsedTimer clock;
        clock.start();
        timer.start();
        QVERIFY(timer.remainingTime() > 0 && timer.remainingTime() <= 20);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 5, 2000);
        QVERIFY2(clock.elapsed() >= 95, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(60);
        QCOMPARE(ticks, 5);
        QCOMPARE(timer.remainingTime(), -1);
    }

    // A zero timer fires on every turn without starving the others.
    void zeroTimerLeavesRoomForTheRest() {
        int idleTurns = 0;
        QTimer idle;
        idle.setInterval(0);
        connect(&idle, &QTimer::timeout, this, [&] { ++idleTurns; });
        idle.start();
        bool late = false;
        QTimer::singleShot(30, this, [&] { late = true; });
        QTRY_VERIFY_WITH_TIMEOUT(late, 2000);
        idle.stop();
        QVERIFY(idleTurns > 1);
    }

    // A timer whose handler runs a nested loop does not fire again inside it; others do.
    void nestedLoopDoesNotRefireTheRunningTimer() {
        QTimer outer;
        outer.setInterval(5);
        int outerRuns = 0;
        int innerTicks = 0;
        QTimer inner;
        inner.setInterval(5);
        connect(&inner, &QTimer::timeout, this, [&] { ++innerTicks; });
        connect(&outer, &QTimer::timeout, this, [&] {
            if (++outerRuns > 1)
                return;
            inner.start();
            QEventLoop loop;
            QTimer::singleShot(60, &loop, &QEventLoop::quit);
            loop.exec();
            QCOMPARE(outerRuns, 1);
        });
        outer.start();
        QTRY_VERIFY_WITH_TIMEOUT(outerRuns >= 2, 2000);
        QVERIFY(innerTicks >= 3);
    }

    // What a timer's handler writes is read on this loop before a timer that handler started fires, however long the
    // handler ran: a turn serves the sockets found ready before the timers, and fires only the timers that were due
    // when it came to them. The hub's paced answers to a client rely on it.
    void readerGetsATurnBeforeTheNextTimer() {
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        QStringList order;
        QSocketNotifier reader(ends[0], QSocketNotifier::Read);
        connect(&reader, &QSocketNotifier::activated, this, [&] {
            char byte;
            QCOMPARE(::read(ends[0], &byte, 1), 1);
            order << "read";
        });
        QTimer next;
        next.setSingleShot(true);
        connect(&next, &QTimer::timeout, this, [&] { order << "next"; });
        QTimer writer;
        writer.setSingleShot(true);
        connect(&writer, &QTimer::timeout, this, [&] {
            QCOMPARE(::write(ends[1], "a", 1), 1);
            next.start(1);
            QTest::qSleep(20); // the process descheduled, or busy with other work
        });
        writer.start(0);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 1000);
        QCOMPARE(order, (QStringList{"read", "next"}));
        reader.setEnabled(false);
        ::close(ends[0]);
        ::close(ends[1]);
    }

    // Events posted now, and from another thread, and deleteLater all arrive; a wait ends for them at once.
    void postedEventsWakeTheLoop() {
        bool queued = false;
        QMetaObject::invokeMethod(
            this, [&] { queued = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(queued, 1000);

        bool fromThread = false;
        QEventLoop loop;
        std::thread other([&] {
            QMetaObject::invokeMethod(
                &loop,
                [&] {
                    fromThread = true;
                    loop.quit();
                },
                Qt::QueuedConnection);
        });
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        other.join();
        QVERIFY(fromThread);
        QVERIFY2(clock.elapsed() < 4000, "the loop waited for its timer, not for the posted event");

        auto* doomed = new QObject(this);
        QSignalSpy destroyed(doomed, &QObject::destroyed);
        doomed->deleteLater();
        QVERIFY(destroyed.wait(1000));
    }

    // A raw notifier on one end of a socket pair: read, removed by its own handler, watched again.
    void socketNotifierFollowsItsDescriptor() {
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        QSocketNotifier notifier(ends[0], QSocketNotifier::Read);
        int reads = 0;
        connect(&notifier, &QSocketNotifier::activated, this, [&] {
            char byte;
            QCOMPARE(::read(ends[0], &byte, 1), 1);
            ++reads;
            notifier.setEnabled(false);
        });
        QCOMPARE(::write(ends[1], "ab", 2), 2);
        QTRY_COMPARE_WITH_TIMEOUT(reads, 1, 1000);
        QTest::qWait(50);
        QCOMPARE(reads, 1); // disabled with a byte still waiting
        notifier.setEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(reads, 2, 1000);
        // Two readers of one descriptor, as a server that accepts by a notifier of its own beside QTcpServer's:
        // turning one off and on leaves the other watching.
        notifier.setEnabled(false);
        QSocketNotifier second(ends[0], QSocketNotifier::Read);
        QSocketNotifier third(ends[0], QSocketNotifier::Read);
        third.setEnabled(false);
        int secondReads = 0;
        connect(&second, &QSocketNotifier::activated, this, [&] {
            char byte;
            QCOMPARE(::read(ends[0], &byte, 1), 1);
            ++secondReads;
        });
        third.setEnabled(true);
        third.setEnabled(false);
        QCOMPARE(::write(ends[1], "c", 1), 1);
        QTRY_COMPARE_WITH_TIMEOUT(secondReads, 1, 1000);
        second.setEnabled(false);
        QSocketNotifier writable(ends[1], QSocketNotifier::Write);
        QSignalSpy canWrite(&writable, &QSocketNotifier::activated);
        QVERIFY(canWrite.wait(1000));
        writable.setEnabled(false);
        ::close(ends[0]);
        ::close(ends[1]);
    }

    // A handler that deletes another notifier of its descriptor, due in the same turn: that one is never touched.
    void aHandlerMayDeleteAnotherNotifierOfItsDescriptor() {
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        QSocketNotifier first(ends[0], QSocketNotifier::Read);
        auto* second = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        bool secondActivated = false;
        connect(second, &QSocketNotifier::activated, this, [&] { secondActivated = true; });
        connect(&first, &QSocketNotifier::activated, this, [&] {
            char byte;
            QCOMPARE(::read(ends[0], &byte, 1), 1);
            delete std::exchange(second, nullptr);
        });
        QCOMPARE(::write(ends[1], "a", 1), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!second, 1000);
        QTest::qWait(20);
        QVERIFY(!secondActivated);
        first.setEnabled(false);
        ::close(ends[0]);
        ::close(ends[1]);
    }

    // Qt's TCP classes over loopback: many connections, a large write that needs the write notifier, and the close.
    void tcpServerAndClientsWork() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        std::vector<std::unique_ptr<QTcpSocket>> accepted;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                accepted.emplace_back(socket);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
            }
        });
        constexpr int count = 200;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        // In waves that the listen backlog holds.
        for (int n = 0; n < count; ++n) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            if (n % 25 == 24)
                QTRY_COMPARE_WITH_TIMEOUT(int(accepted.size()), n + 1, 10000);
        }
        const QByteArray large(4 * 1024 * 1024, 'x');
        clients.front()->write(large);
        QByteArray echoed;
        connect(clients.front().get(), &QTcpSocket::readyRead, this, [&] { echoed += clients.front()->readAll(); });
        for (int n = 1; n < count; ++n)
            clients[std::size_t(n)]->write(QByteArray::number(n));
        QTRY_COMPARE_WITH_TIMEOUT(echoed.size(), large.size(), 20000);
        for (int n = 1; n < count; ++n) {
            QTcpSocket& client = *clients[std::size_t(n)];
            QTRY_COMPARE_WITH_TIMEOUT(client.bytesAvailable(), QByteArray::number(n).size(), 5000);
            QCOMPARE(client.readAll(), QByteArray::number(n));
        }
        QSignalSpy gone(clients.back().get(), &QTcpSocket::disconnected);
        accepted.back()->close();
        QVERIFY(gone.wait(2000));
    }
};

int main(int argc, char* argv[]) {
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher); // Qt owns it
    QCoreApplication application(argc, argv);
    TestEpollEventDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epolleventdispatcher.moc"
