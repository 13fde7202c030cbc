#include "EndOfRun.h"
#include "FakeSocket.h"
#include "RecordingMessageBox.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

enum class Ending { NothingOnItsWay, Delivered, PeerReset, Stalled };

const QString lostMessage = QStringLiteral("Lost connection to Remote\r\nPlease Re-connect");

} // namespace

Q_DECLARE_METATYPE(Ending)

// When the run ends: at once when the main window closes, or, while an update is on its way, once the delivery is over
// and any failure has been shown.
class TestEndOfRun : public QObject {
    Q_OBJECT

private slots:
    void closingTheMainWindow_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QStringList>("messages");

        // clang-format off
        QTest::newRow("nothing on its way") << Ending::NothingOnItsWay << QStringList();
        QTest::newRow("delivered")          << Ending::Delivered       << QStringList();
        QTest::newRow("peer reset")         << Ending::PeerReset       << QStringList{lostMessage};
        QTest::newRow("no progress")        << Ending::Stalled         << QStringList{lostMessage};
        // clang-format on
    }
    void closingTheMainWindow() {
        QFETCH(Ending, ending);
        QFETCH(QStringList, messages);

        Panel panel;
        FakeSocket socket;
        socket.setState(Socket::Connected);
        RecordingMessageBox shown;
        // Only the stalling delivery may end by the stall limit.
        const auto stallLimit = ending == Ending::Stalled ? 300ms : 60s;
        UpdateDelivery delivery{panel, socket, shown, DeliveryTimings{60ms, stallLimit, 5ms}};
        QWidget mainWindow;
        QStringList shownAtEnd; // the messages the operator had seen when the run ended
        int quits = 0;
        EndOfRun endOfRun(mainWindow, delivery);
        QObject::connect(&endOfRun, &EndOfRun::runOver, &endOfRun, [&] {
            ++quits;
            shownAtEnd = shown.messages;
        });
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        mainWindow.show();

        if (ending != Ending::NothingOnItsWay) {
            socket.setUndelivered(1000);
            delivery.follow(1000);
        }
        QVERIFY(mainWindow.close());
        QVERIFY(!mainWindow.isVisible()); // the window closes at once either way
        if (ending == Ending::NothingOnItsWay) {
            QCOMPARE(quits, 1);
            return;
        }
        QCOMPARE(quits, 0);
        QVERIFY(endOfRun.isWaitingForDelivery());

        switch (ending) {
        case Ending::Delivered:
            socket.setUndelivered(0);
            break;
        case Ending::PeerReset:
            socket.setState(Socket::Closed);
            emit socket.linkLost();
            break;
        case Ending::Stalled:
        case Ending::NothingOnItsWay:
            break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 2000);
        QCOMPARE(shownAtEnd, messages);
        QTest::qWait(50);
        QCOMPARE(quits, 1);
    }
};

QTEST_MAIN(TestEndOfRun)
#include "tst_endofrun.moc"
