#include "FakeSocket.h"
#include "RecordingMessageBox.h"
#include "UpdateDelivery.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString lostMessage = QStringLiteral("Lost connection to Remote\r\nPlease Re-connect");
const QString sendingData = QStringLiteral("Sending Data");

// Short enough to keep the tests fast, far enough apart that a busy machine cannot swap them.
const DeliveryTimings shortTimings{60ms, 400ms, 5ms};

enum class Ending { Acknowledged, Stalled, PeerReset, ClosedByProgram };

// A delivery under way on a fake socket, as the transfer leaves it: Label3 reads "Sending Data".
struct Rig {
    Panel panel;
    FakeSocket socket;
    RecordingMessageBox messages;
    UpdateDelivery delivery;
    QSignalSpy ended{&delivery, &UpdateDelivery::ended};
    QSignalSpy slow{&delivery, &UpdateDelivery::slow};

    explicit Rig(DeliveryTimings timings = shortTimings)
        : delivery(panel, socket, messages, timings) {
        socket.setState(Socket::Connected);
        panel.label3.setText(sendingData);
    }
    void hand(qint64 bytes) {
        socket.setUndelivered(socket.undelivered() + bytes);
        delivery.follow(bytes);
    }
};

} // namespace

Q_DECLARE_METATYPE(Ending)

// Following an update until the amplifier has all of it, on a socket whose acknowledgements the test plays.
class TestUpdateDelivery : public QObject {
    Q_OBJECT

private slots:
    void endings_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("label3");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("problem"); // Label3's tooltip; the link, not the delivery, says why a link ended

        // A close by the program is reported by whoever closed the link, not by the delivery.
        // clang-format off
        QTest::newRow("acknowledged")      << Ending::Acknowledged    << true  << sendingData                     << QStringList()          << QString();
        QTest::newRow("no progress")       << Ending::Stalled         << false << QStringLiteral("Not Connected") << QStringList{lostMessage} << QStringLiteral("the update made no progress for 0.4 s");
        QTest::newRow("peer reset")        << Ending::PeerReset       << false << QStringLiteral("Not Connected") << QStringList{lostMessage} << QString();
        QTest::newRow("closed by program") << Ending::ClosedByProgram << false << sendingData                     << QStringList()          << QString();
        // clang-format on
    }
    void endings() {
        QFETCH(Ending, ending);
        QFETCH(bool, delivered);
        QFETCH(QString, label3);
        QFETCH(QStringList, messages);
        QFETCH(QString, problem);

        // Only the stalling delivery may end by the stall limit; the others must end by what happened to the link.
        DeliveryTimings timings = shortTimings;
        if (ending != Ending::Stalled)
            timings.stallLimit = 60s;
        Rig rig(timings);
        QSignalSpy progress(&rig.delivery, &UpdateDelivery::progress);
        rig.hand(1000);
        QVERIFY(rig.delivery.isDelivering());
        rig.socket.setUndelivered(400);
        QVERIFY(progress.wait(1000));
        QCOMPARE(progress.last(), (QVariantList{qint64(600), qint64(1000)}));

        switch (ending) {
        case Ending::Acknowledged:
            rig.socket.setUndelivered(0);
            break;
        case Ending::Stalled:
            break;
        case Ending::PeerReset:
            rig.socket.setState(Socket::Closed);
            emit rig.socket.linkLost();
            break;
        case Ending::ClosedByProgram:
            rig.socket.close();
            break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.ended.size(), 1, 2000);
        QCOMPARE(rig.ended.first().first().toBool(), delivered);
        QVERIFY(!rig.delivery.isDelivering());
        QCOMPARE(rig.panel.label3.text(), label3);
        QCOMPARE(rig.messages.messages, messages);
        QCOMPARE(rig.panel.linkProblem.text(), problem);
        // A delivered update leaves the link up; a stalled one closes it.
        QCOMPARE(rig.socket.state() == Socket::Connected, delivered);

        // Once over, nothing that happens to the link is reported again.
        emit rig.socket.linkLost();
        QTest::qWait(int(shortTimings.stallLimit.count()) + 100); // past a stall limit
        QCOMPARE(rig.ended.size(), 1);
        QCOMPARE(rig.messages.messages, messages);
    }

    // Every acknowledged byte restarts the wait for the next: a delivery slower than the stall limit as a whole goes
    // through as long as it keeps moving.
    void progressKeepsTheLinkUp() {
        Rig rig;
        rig.hand(600);
        QTimer peer; // acknowledges 100 bytes every half stall limit
        QObject::connect(&peer, &QTimer::timeout, &peer,
                         [&] { rig.socket.setUndelivered(rig.socket.undelivered() - 100); });
        peer.start(shortTimings.stallLimit / 2);
        QVERIFY(rig.ended.wait(10000));
        QCOMPARE(rig.ended.first().first().toBool(), true);
        QCOMPARE(rig.messages.messages, QStringList());
        QCOMPARE(rig.socket.closeCount, 0);
    }

    // A second click while the first update is on its way adds to it; one ending covers both.
    void secondUpdateJoinsTheDelivery() {
        Rig rig;
        rig.hand(500);
        rig.hand(300);
        QCOMPARE(rig.delivery.total(), qint64(800));
        QVERIFY(rig.slow.wait(1000));
        QCOMPARE(rig.slow.first(), (QVariantList{qint64(0), qint64(800)}));
        rig.socket.setUndelivered(0);
        QVERIFY(rig.ended.wait(1000));
        QCOMPARE(rig.ended.size(), 1);
    }

    // A delivery over before the show interval never shows its progress; one still going does.
    void progressShownOnlyForSlowDeliveries() {
        Rig rig;
        rig.hand(100);
        rig.socket.setUndelivered(0);
        QVERIFY(rig.ended.wait(1000));
        QTest::qWait(2 * int(shortTimings.showProgressAfter.count()));
        QCOMPARE(rig.slow.size(), 0);

        rig.hand(100);
        QVERIFY(rig.slow.wait(1000));
        QCOMPARE(rig.ended.size(), 1);
    }

    // The program's half second, on the monotonic clock: never before it has passed.
    void progressShownAfterHalfASecond() {
        Rig rig(DeliveryTimings{});
        QElapsedTimer clock;
        qint64 shownAfterMs = -1;
        QObject::connect(&rig.delivery, &UpdateDelivery::slow, &rig.delivery, [&] { shownAfterMs = clock.elapsed(); });
        clock.start();
        rig.hand(1000);
        QTRY_VERIFY_WITH_TIMEOUT(shownAfterMs >= 0, 3000);
        QVERIFY2(shownAfterMs >= 500, qPrintable(QString::number(shownAfterMs)));
        QVERIFY(rig.delivery.isDelivering());
    }
};

QTEST_GUILESS_MAIN(TestUpdateDelivery)
#include "tst_updatedelivery.moc"
