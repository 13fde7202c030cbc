#include "HoldingPeer.h"
#include "Program.h"
#include "ProgramButtons.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "UpdateFixtures.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString lostMessage = QStringLiteral("Lost connection to Remote\r\nPlease Re-connect");

// The largest update a file can hold: 8191 data records and the end-of-file record, 213,018 bytes on the wire.
constexpr qint64 updateBytes = 213018;
QByteArray fullSizeUpdate() {
    QByteArrayList records = fixtures::dataRecords(8191);
    return fixtures::updateFile(records << ":00000001FF");
}

enum class Delivery { None, Delivered, Stalled };

} // namespace

Q_DECLARE_METATYPE(Delivery)

// An update's delivery through the whole program, against a peer that takes nothing until told: a delivery that
// takes a while shows its progress window, one that stalls ends in the lost-link message once, and closing the main
// window while an update is on its way ends the run only when the delivery is over.
class TestProgramDelivery : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    void closingTheWindow_data() {
        QTest::addColumn<Delivery>("delivery");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("caption");

        // clang-format off
        QTest::newRow("nothing on its way") << Delivery::None      << QStringList()            << "Connected";
        QTest::newRow("delivered")          << Delivery::Delivered << QStringList()            << "Sending Data";
        QTest::newRow("stalled")            << Delivery::Stalled   << QStringList{lostMessage} << "Not Connected";
        // clang-format on
    }
    void closingTheWindow() {
        QFETCH(Delivery, delivery);
        QFETCH(QStringList, messages);
        QFETCH(QString, caption);

        HoldingPeer peer;
        QVERIFY(peer.listenWithSmallBuffer());
        RecordingMessageBox shown;
        ScriptedFileChooser chooser;
        Program program{shown, chooser, LinkTimings{100ms, 2000ms}, DeliveryTimings{100ms, 1500ms, 10ms}};
        const QWidget& progressWindow = program.deliveryProgress();
        int runsOver = 0;
        QStringList shownAtEnd; // what the operator had been told when the run ended
        QObject::connect(&program.endOfRun(), &EndOfRun::runOver, &program.endOfRun(), [&] {
            ++runsOver;
            shownAtEnd = shown.messages;
        });
        program.window().show();

        const QString path = folder.filePath(QStringLiteral("full.kvx"));
        QVERIFY(fixtures::writeFile(path, fullSizeUpdate()));
        chooser.setNextFileName(path);
        clickButton(program, "Command1");
        QCOMPARE(program.panel().label1.text(), QStringLiteral("Update imported ok"));
        program.panel().txtHost.setText(QStringLiteral("127.0.0.1"));
        program.panel().txtPort.setText(QString::number(peer.serverPort()));
        clickButton(program, "cmdConnect");
        QTRY_COMPARE(program.panel().label3.text(), QStringLiteral("Connected"));

        if (delivery != Delivery::None) {
            clickButton(program, "Command2");
            QCOMPARE(program.panel().label3.text(), QStringLiteral("Sending Data"));
            QVERIFY(!progressWindow.isVisible()); // not for the first moments
            QTRY_VERIFY(progressWindow.isVisible());
            const QLabel* text = progressWindow.findChild<QLabel*>(QStringLiteral("deliveryProgressText"));
            QVERIFY(text);
            QVERIFY2(
                QRegularExpression(QStringLiteral("^Sending the update: \\d+ of %1 bytes delivered$").arg(updateBytes))
                    .match(text->text())
                    .hasMatch(),
                qPrintable(text->text()));
        }

        QVERIFY(program.window().close());
        QVERIFY(!program.window().isVisible()); // the main window closes at once either way
        if (delivery == Delivery::None) {
            QCOMPARE(runsOver, 1);
            return;
        }
        QCOMPARE(runsOver, 0);
        QVERIFY(progressWindow.isVisible());
        QVERIFY(program.endOfRun().isWaitingForDelivery());

        if (delivery == Delivery::Delivered)
            peer.drain();
        // The run ends by itself once the delivery is over: the application's event loop returns without being told.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [] { QCoreApplication::exit(1); });
        watchdog.start(5000);
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(runsOver, 1);
        QCOMPARE(shownAtEnd, messages);
        QVERIFY(!progressWindow.isVisible());
        QCOMPARE(program.panel().label3.text(), caption);
        if (delivery == Delivery::Delivered)
            QCOMPARE(peer.taken(), qint64(sizeof "dump\r\n" - 1) + updateBytes); // the settings request, the update
        QTest::qWait(100);
        QCOMPARE(runsOver, 1);
        QCOMPARE(shown.messages, messages);
    }
};

QTEST_MAIN(TestProgramDelivery)
#include "tst_programdelivery.moc"
