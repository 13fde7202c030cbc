#include "DeliveryProgressWindow.h"
#include "FakeSocket.h"
#include "RecordingMessageBox.h"

#include <QAbstractButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Rig for one delivery of a full-size update on a fake socket.
struct Rig {
    static constexpr qint64 updateSize = 213018;

    Panel panel;
    FakeSocket socket;
    RecordingMessageBox messages;
    UpdateDelivery delivery{panel, socket, messages, DeliveryTimings{60ms, 60s, 5ms}};
    QWidget mainWindow;
    DeliveryProgressWindow window{delivery, &mainWindow};

    Rig() {
        socket.setState(Socket::Connected);
        mainWindow.show();
    }
    void hand() {
        socket.setUndelivered(updateSize);
        delivery.follow(updateSize);
    }
};

} // namespace

// The small window that shows a slow delivery: when it appears, what it says, and that it goes by itself.
class TestDeliveryProgress : public QObject {
    Q_OBJECT

private slots:
    void showsWhileSlowAndClosesByItself_data() {
        QTest::addColumn<bool>("linkLost");
        QTest::newRow("delivered") << false;
        QTest::newRow("link lost") << true;
    }
    void showsWhileSlowAndClosesByItself() {
        QFETCH(bool, linkLost);
        Rig rig;
        rig.hand();
        QVERIFY(!rig.window.isVisible()); // not for the first moments
        QTRY_VERIFY(rig.window.isVisible());
        QCOMPARE(rig.window.text(), QStringLiteral("Sending the update: 0 of 213018 bytes delivered"));
        QCOMPARE(rig.window.windowModality(), Qt::NonModal);
        QVERIFY(rig.window.isWindow());
        QVERIFY2(rig.window.findChildren<QAbstractButton*>().isEmpty(), "no cancel button");

        rig.socket.setUndelivered(13018);
        QTRY_COMPARE(rig.window.text(), QStringLiteral("Sending the update: 200000 of 213018 bytes delivered"));
        // The operator cannot close it while the update is on its way.
        QVERIFY(!rig.window.close());
        QVERIFY(rig.window.isVisible());

        if (linkLost) {
            rig.socket.setState(Socket::Closed);
            emit rig.socket.linkLost();
        } else {
            rig.socket.setUndelivered(0);
        }
        QTRY_VERIFY(!rig.window.isVisible());
        QCOMPARE(rig.messages.messages.size(), linkLost ? 1 : 0);
    }

    // The main window may close while the delivery goes on; the progress window is no child of it and stays.
    void staysWhenTheMainWindowCloses() {
        Rig rig;
        rig.hand();
        QTRY_VERIFY(rig.window.isVisible());
        rig.mainWindow.close();
        QVERIFY(rig.window.isVisible());
        rig.socket.setUndelivered(0);
        QTRY_VERIFY(!rig.window.isVisible());
    }
};

QTEST_MAIN(TestDeliveryProgress)
#include "tst_deliveryprogress.moc"
