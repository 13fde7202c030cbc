#include "AmplifierServer.h"
#include "HoldingPeer.h"
#include "LoopbackEmulator.h"
#include "PanelProbe.h"
#include "ProgramButtons.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "UpdateFixtures.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The program waits 2 s for a connect and 2 s for an answer; here both are scaled down so that the matrix stays fast.
const LinkTimings timings{100ms, 200ms};
// An amplifier that answers 2500 ms late misses the program's 2000 ms. Scaled down like the timeout, its answers
// come 400 ms late: past the 200 ms timeout with room to spare, so that a busy machine cannot swap the two.
constexpr int lateMs = 400;

const QString lostMessage = QStringLiteral("Lost connection to Remote\r\nPlease Re-connect");

enum class Fault { NoAck, AckDelay, ReplyDelay, Chunk1, DropAfter1, Noise, SilentPeer, ClosingPeer };
enum class Action { ChangeSelector, LoadSettings, SendUpdate };

SimOptions faultyOptions(Fault fault) {
    SimOptions options = loopbackEmulatorOptions();
    switch (fault) {
    case Fault::NoAck:
        options.noAck = true;
        break;
    case Fault::AckDelay:
        options.ackDelayMs = lateMs;
        break;
    case Fault::ReplyDelay:
        options.replyDelayMs = lateMs;
        break;
    case Fault::Chunk1:
        options.chunk = 1;
        break;
    case Fault::DropAfter1:
        options.dropAfter = 1;
        break;
    case Fault::Noise:
        options.noise = true;
        options.noiseIntervalMs = 100;
        // Noise written right behind an "X" must not reach the program in the same read, or the "X" is no lone
        // acknowledgement any more; a longer pause between writes keeps them apart on a busy machine.
        options.piecePauseMs = 40;
        break;
    case Fault::SilentPeer:
    case Fault::ClosingPeer:
        break;
    }
    return options;
}

// A peer that closes every connection as soon as it has accepted it.
class ClosingPeer : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override { ::close(int(descriptor)); }
};

// The largest update a file can hold: 8191 data records and the end-of-file record.
QByteArray fullSizeUpdate() {
    QByteArrayList records = fixtures::dataRecords(8191);
    return fixtures::updateFile(records << ":00000001FF");
}

// The program, with a recording message box and a scripted chooser, driven through its window's buttons.
struct Rig {
    RecordingMessageBox messages;
    ScriptedFileChooser chooser;
    Program program{messages, chooser, timings};
    Panel& panel = program.panel();
    QStringList captions;

    // A 10 ms timer that keeps ticking while the event loop turns; the longest gap shows whether anything blocked it.
    QTimer ticker;
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    int ticks = 0;

    Rig() {
        panel.txtHost.setText(QStringLiteral("127.0.0.1"));
        QObject::connect(&panel.label3, &Caption::changed, &ticker, [this](const QString& text) { captions << text; });
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [this] {
            longestGapMs = std::max(longestGapMs, sinceTick.restart());
            ++ticks;
        });
        ticker.start(10);
        sinceTick.start();
    }
    bool connectTo(quint16 port) {
        panel.txtPort.setText(QString::number(port));
        click("cmdConnect");
        return QTest::qWaitFor([this] { return !link().isConnectWaiting(); });
    }
    void click(const char* button) { clickButton(program, button); }
    const DeviceLink& link() const { return program.link(); }
    // The amplifier's settings reached the selectors, and its settings string Text2 (whose unread characters vary).
    bool showsStartSettings() const {
        return selectorIndexes(panel) == exampleIndexes && panel.text2.text().size() == exampleSettings.size();
    }
};

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Action)

// The program against an amplifier that misbehaves in one way at a time, and against peers that are no amplifier.
// For each: what the operator sees, what reached the amplifier, that the window never stops turning, and that once
// the fault is gone the program connects to a sound amplifier and works.
class TestFaultMatrix : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    void faults_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("captionBeforeAction");
        QTest::addColumn<bool>("settingsShown");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QByteArray>("received");

        const QString connected = QStringLiteral("Connected");
        const QStringList linkDropped{"Connecting", "Connected", "Not Connected"};
        const QStringList stayedUp{"Connecting", "Connected"};
        const QByteArray changeSent = "dump\r\ng2=40\r\n";
        QTest::newRow("no ack") << Fault::NoAck << Action::ChangeSelector << connected << true << linkDropped
                                << QStringList{lostMessage} << changeSent;
        QTest::newRow("ack too late") << Fault::AckDelay << Action::ChangeSelector << connected << true << linkDropped
                                      << QStringList{lostMessage} << changeSent;
        QTest::newRow("settings reply too late")
            << Fault::ReplyDelay << Action::LoadSettings << connected << true << linkDropped << QStringList{lostMessage}
            << QByteArray("dump\r\ndump\r\n");
        QTest::newRow("answers byte by byte")
            << Fault::Chunk1 << Action::ChangeSelector << connected << true << stayedUp << QStringList() << changeSent;
        QTest::newRow("link dropped after the settings request")
            << Fault::DropAfter1 << Action::ChangeSelector << QStringLiteral("Not Connected") << true << linkDropped
            << QStringList{QStringLiteral("Please Connect")} << QByteArray("dump\r\n");
        QTest::newRow("noise") << Fault::Noise << Action::ChangeSelector << connected << false << stayedUp
                               << QStringList() << changeSent;
        QTest::newRow("peer never reads")
            << Fault::SilentPeer << Action::SendUpdate << connected << false
            << QStringList{"Connecting", "Connected", "Sending Data", "Sending Data"} << QStringList() << QByteArray();
        QTest::newRow("peer closes at once")
            << Fault::ClosingPeer << Action::SendUpdate << QStringLiteral("Not connected") << false
            << QStringList{"Connecting", "Not connected", "Not connected to host", "Not connected to host"}
            << QStringList() << QByteArray();
    }
    void faults() {
        QFETCH(Fault, fault);
        QFETCH(Action, action);
        QFETCH(QString, captionBeforeAction);
        QFETCH(bool, settingsShown);
        QFETCH(QStringList, captions);
        QFETCH(QStringList, messages);
        QFETCH(QByteArray, received);

        Rig program;
        std::unique_ptr<AmplifierServer> amplifier;
        HoldingPeer silentPeer; // never drained
        ClosingPeer closingPeer;
        quint16 port = 0;
        if (fault == Fault::SilentPeer) {
            QVERIFY(silentPeer.listenWithSmallBuffer());
            port = silentPeer.serverPort();
        } else if (fault == Fault::ClosingPeer) {
            QVERIFY(closingPeer.listen(QHostAddress::LocalHost, 0));
            port = closingPeer.serverPort();
        } else {
            amplifier = std::make_unique<AmplifierServer>(faultyOptions(fault));
            QVERIFY(amplifier->listen());
            port = amplifier->serverPort();
        }
        if (action == Action::SendUpdate) {
            const QString path = folder.filePath(QStringLiteral("full.kvx"));
            QVERIFY(fixtures::writeFile(path, fullSizeUpdate()));
            program.chooser.setNextFileName(path);
            program.click("Command1");
            QCOMPARE(program.panel.label1.text(), QStringLiteral("Update imported ok"));
        }

        QVERIFY(program.connectTo(port));
        QTRY_COMPARE(program.panel.label3.text(), captionBeforeAction);
        if (settingsShown)
            QTRY_VERIFY(program.showsStartSettings());

        switch (action) {
        case Action::ChangeSelector:
            program.panel.selectors.at(SelectorArray::Gain, 1).pick(40);
            break;
        case Action::LoadSettings:
            program.click("Command3");
            break;
        case Action::SendUpdate: {
            // Twice the largest update, into a peer that takes almost nothing: the clicks return at once and the
            // event loop goes on turning while the bytes wait.
            QElapsedTimer click;
            click.start();
            program.click("Command2");
            program.click("Command2");
            QVERIFY2(click.elapsed() < 1000, "the transfer returns without waiting for the peer");
            const int ticksBefore = program.ticks;
            QTRY_VERIFY(program.ticks >= ticksBefore + 20);
            break;
        }
        }

        QTRY_COMPARE(program.captions, captions);
        QTRY_COMPARE(program.messages.messages, messages);
        if (amplifier)
            QTRY_COMPARE(amplifier->received(), received);
        // Late answers, more noise, a late close: nothing that still arrives changes what the operator was shown.
        QTest::qWait(2 * lateMs);
        QCOMPARE(program.captions, captions);
        QCOMPARE(program.messages.messages, messages);
        if (amplifier)
            QCOMPARE(amplifier->received(), received);
        QVERIFY(!program.link().state().suppressSend);
        QVERIFY2(program.longestGapMs < 1000, "the event loop never stopped turning");

        // The fault is gone: a sound amplifier, the same program.
        AmplifierServer sound(loopbackEmulatorOptions());
        QVERIFY(sound.listen());
        program.captions.clear();
        QVERIFY(program.connectTo(sound.serverPort()));
        QCOMPARE(program.captions, (QStringList{"Connecting", "Connected"}));
        QTRY_VERIFY(program.showsStartSettings());
        program.panel.selectors.at(SelectorArray::Phantom, 2).pick(1);
        QTRY_COMPARE(program.panel.text2.text(), QStringLiteral("X"));
        QTRY_COMPARE(sound.received(), QByteArray("dump\r\nph3=on\r\n"));
        QVERIFY(sound.state().channels[2].phantom);
        QVERIFY(!program.link().state().replyTimer.isActive());
        QCOMPARE(program.panel.label3.text(), QStringLiteral("Connected"));
        QCOMPARE(program.messages.messages, messages);
    }
};

QTEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
