/*
 * Drives DeviceLink end to end over loopback TCP. Each test builds a Loopback, which wraps a link
 * with the production TcpSocket, a Panel and a RecordingMessageBox, aimed at an AmplifierServer
 * running in the same process. The test then clicks the link's buttons or picks selector entries
 * and checks captions, panel text, messages, reply timer state and the bytes the emulator
 * recorded. Waiting happens through Qt's event-loop waits (QTRY_*, qWaitFor, spy waits), so
 * sockets and timers advance only while a test waits. Shortened timings keep most tests fast; one
 * test measures the default timings on a monotonic clock, and another swaps the emulator for a
 * bare QTcpServer to see when bytes leave.
 */
#include "AmplifierServer.h"
#include "DeviceLink.h"
#include "LoopbackEmulator.h"
#include "PanelProbe.h"
#include "RecordingMessageBox.h"
#include "TcpSocket.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace std::chrono_literals;

// Lets SelectorArray values sit in QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(SelectorArray)

namespace {

// Shortened timings for most tests; the first value is the connect wait, as the first test shows
// by finding at least 150 ms before Connected.
const LinkTimings fastTimings{150ms, 300ms};

// The emulator's setting for one selector, as the list index that shows it.
int amplifierIndex(const AmplifierState& state, SelectorArray array, int member) {
    // member is the 0-based channel: the rows use 0 for channel 1 and 3 for channel 4.
    const ChannelSettings& channel = state.channels[member];
    switch (array) {
    case SelectorArray::Gain:
        return channel.gain;
    case SelectorArray::Limit:
        return channel.limit;
    case SelectorArray::LimitOnOff:
        return channel.limiter;
    case SelectorArray::Phantom:
        return channel.phantom;
    case SelectorArray::Pad:
        return channel.pad;
    case SelectorArray::Filter:
        return channel.filter;
    }
    // Reached only for a value outside the six cases; -2 matches no list index a row expects, so
    // the comparison then fails.
    return -2;
}

// The program's link, with the production socket, against the emulator in this process.
struct Loopback {
    AmplifierServer amplifier;
    Panel panel;
    TcpSocket socket;
    RecordingMessageBox messages;
    // The constructor's init list overrides this default and passes the caller's timings; members
    // are built in declaration order, so panel, socket and messages already exist when the link
    // takes them.
    DeviceLink link{panel, socket, messages, fastTimings};
    // Records every settings reply the emulator writes; lastSettings reads its newest entry, so it
    // needs at least one reply to have been sent.
    QSignalSpy settingsSent{&amplifier, &AmplifierServer::settingsSent};
    // Every caption text in the order set, filled by the connection made in the constructor.
    QStringList captions;

    // The host is fixed to loopback here; the port is known only after the emulator listens, so
    // listen fills it in.
    explicit Loopback(SimOptions options = loopbackEmulatorOptions(), LinkTimings timings = fastTimings)
        : amplifier(std::move(options))
        , link(panel, socket, messages, timings) {
        // The link is the connection's context, so recording stops once the link is destroyed.
        QObject::connect(&panel.label3, &Caption::changed, &link, [this](const QString& text) { captions << text; });
        panel.txtHost.setText(QStringLiteral("127.0.0.1"));
    }
    // Starts the emulator on a port it picks and copies that port into the panel; on failure it
    // returns false and leaves the port text as it was.
    bool listen() {
        if (!amplifier.listen())
            return false;
        panel.txtPort.setText(QString::number(amplifier.serverPort()));
        return true;
    }
    // The settings string of the last reply the emulator wrote.
    QString lastSettings() const { return QString::fromLatin1(settingsSent.last().at(0).toByteArray().right(28)); }
    // Connects and waits until the emulator's settings are in the selectors.
    bool connectAndLoad() {
        link.connectClicked();
        // Done when at least one reply was sent and text2 equals its last 28 bytes. A reply is
        // 'd', three filler bytes and the 28-character settings string, so right(28) is that
        // string. qWaitFor's default timeout bounds the wait, and on timeout it yields false.
        return QTest::qWaitFor([this] { return !settingsSent.isEmpty() && panel.text2.text() == lastSettings(); });
    }
};

} // namespace

// The link end to end: the production socket over loopback TCP against the amplifier emulator.
class TestLinkLoopback : public QObject {
    Q_OBJECT

private slots:
    // Connect must keep showing Connecting with the selectors disabled even after TCP is up. Only
    // when the 150 ms connect wait is over may it switch to Connected, enable the selectors and
    // load the emulator's settings.
    void connectShowsTheAmplifiersSettings() {
        Loopback loop;
        QVERIFY(loop.listen());
        QSignalSpy arrived(&loop.amplifier, &AmplifierServer::clientConnected);
        QElapsedTimer clock;
        clock.start();
        loop.link.connectClicked();
        QVERIFY(arrived.wait());
        QCOMPARE(loop.panel.label3.text(), QStringLiteral("Connecting")); // the link is up, the wait goes on
        QVERIFY(!loop.panel.selectors.at(SelectorArray::Gain, 0).isEnabled());
        QTRY_COMPARE(loop.panel.label3.text(), QStringLiteral("Connected"));
        // The emulator's clientConnected came earlier, so this proves the caption waits for the
        // connect timer and not for the socket.
        QVERIFY(clock.elapsed() >= 150);
        QVERIFY(allSelectorsEnabled(loop.panel));
        // Exactly two caption changes, with no repeated or in-between text.
        QCOMPARE(loop.captions, (QStringList{"Connecting", "Connected"}));

        // QTRY because the selectors may take the settings only after the caption has changed.
        QTRY_COMPARE(selectorIndexes(loop.panel), exampleIndexes);
        QCOMPARE(loop.panel.text2.text(), loop.lastSettings());
        QCOMPARE(loop.panel.text1.text(), QStringLiteral("0"));
        // The settings reply stopped the reply timer.
        QVERIFY(!loop.link.state().replyTimer.isActive());

        // Anything sent while the settings were applied would arrive before this command.
        loop.panel.selectors.at(SelectorArray::Pad, 3).pick(1);
        // An X in text2 means the command was acknowledged.
        QTRY_COMPARE(loop.panel.text2.text(), QStringLiteral("X"));
        QCOMPARE(loop.amplifier.received(), QByteArray("dump\r\np4=on\r\n"));

        // Load Remote Settings asks again, under the reply timer.
        loop.amplifier.clearReceived();
        loop.link.loadRemoteSettingsClicked();
        // Armed inside the click handler, before any event is processed.
        QVERIFY(loop.link.state().replyTimer.isActive());
        QVERIFY(loop.settingsSent.wait());
        QTRY_COMPARE(loop.panel.text2.text(), loop.lastSettings());
        QVERIFY(!loop.link.state().replyTimer.isActive());
        QCOMPARE(loop.amplifier.received(), QByteArray("dump\r\n"));
        // Reloading keeps the pad just set, because the emulator applied the command and its new
        // reply codes channel 4's pad as on.
        QCOMPARE(loop.panel.selectors.at(SelectorArray::Pad, 3).index(), 1);
        QVERIFY(loop.messages.messages.isEmpty());
    }

    void closedPortSaysNotConnected() {
        Loopback loop;
        QTcpServer probe; // a port that was free a moment ago and is closed now
        // Port 0 lets the system pick a free port.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        loop.panel.txtPort.setText(QString::number(probe.serverPort()));
        probe.close();

        loop.link.connectClicked();
        QTRY_COMPARE(loop.panel.label3.text(), QStringLiteral("Not connected"));
        // The failed connect still shows Connecting first, and it brings no message box.
        QCOMPARE(loop.captions, (QStringList{"Connecting", "Not connected"}));
        QVERIFY(loop.messages.messages.isEmpty());
        QVERIFY(loop.socket.state() != Socket::Connected);
    }

    // Host and port text the link must refuse before it opens any connection.
    void badPortOrHostTextIsRefused_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port"); // empty: the emulator's port
        QTest::addColumn<QString>("message");
        const QString portMessage = QStringLiteral("Port must be a whole number from 1 to 65535");
        QTest::newRow("port 70000") << "127.0.0.1"
                                    << "70000" << portMessage;
        QTest::newRow("port text") << "127.0.0.1"
                                   << "ten" << portMessage;
        QTest::newRow("port negative") << "127.0.0.1"
                                       << "-10001" << portMessage;
        // Empty host with an empty port column, so the emulator's real port is used and only the
        // host is at fault.
        QTest::newRow("empty host") << ""
                                    << ""
                                    << "Please enter the amplifier's IP address or host name";
    }
    void badPortOrHostTextIsRefused() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, message);
        Loopback loop;
        QVERIFY(loop.listen());
        QSignalSpy arrived(&loop.amplifier, &AmplifierServer::clientConnected);
        loop.panel.txtHost.setText(host);
        if (!port.isEmpty())
            loop.panel.txtPort.setText(port);

        loop.link.connectClicked();
        // No QTRY: the refusal is complete when connectClicked returns.
        QCOMPARE(loop.captions, (QStringList{"Connecting", "Not connected"}));
        QCOMPARE(loop.messages.messages, QStringList{message});
        QVERIFY(!loop.link.isConnectWaiting());
        // The socket was never opened, and the emulator saw no client.
        QCOMPARE(loop.socket.state(), int(Socket::Closed));
        QVERIFY(arrived.isEmpty());
    }

    void settingCommandsReachTheAmplifier_data() {
        QTest::addColumn<SelectorArray>("array");
        QTest::addColumn<int>("member");
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Gain ch1 0") << SelectorArray::Gain << 0 << 0 << QByteArray("g1=0\r\n");
        QTest::newRow("Gain ch4 66") << SelectorArray::Gain << 3 << 66 << QByteArray("g4=66\r\n");
        // The three hex rows are the same documented byte examples the protocol test checks, here
        // sent over the wire.
        QTest::newRow("Gain ch2 66") << SelectorArray::Gain << 1 << 66 << QByteArray::fromHex("67323D36360D0A");
        QTest::newRow("Limit ch1 18") << SelectorArray::Limit << 0 << 18 << QByteArray("l1=18\r\n");
        QTest::newRow("Limit ch4 0") << SelectorArray::Limit << 3 << 0 << QByteArray("l4=0\r\n");
        QTest::newRow("LimitOnOff ch1 Off") << SelectorArray::LimitOnOff << 0 << 0 << QByteArray("l1=off\r\n");
        QTest::newRow("LimitOnOff ch4 On") << SelectorArray::LimitOnOff << 3 << 1 << QByteArray("l4=on\r\n");
        QTest::newRow("LimitOnOff ch3 Off")
            << SelectorArray::LimitOnOff << 2 << 0 << QByteArray::fromHex("6C333D6F66660D0A");
        QTest::newRow("Phantom ch1 Off") << SelectorArray::Phantom << 0 << 0 << QByteArray("ph1=off\r\n");
        QTest::newRow("Phantom ch4 On") << SelectorArray::Phantom << 3 << 1 << QByteArray::fromHex("7068343D6F6E0D0A");
        QTest::newRow("Pad ch1 On") << SelectorArray::Pad << 0 << 1 << QByteArray("p1=on\r\n");
        QTest::newRow("Pad ch4 Off") << SelectorArray::Pad << 3 << 0 << QByteArray("p4=off\r\n");
        QTest::newRow("Filter ch1 On") << SelectorArray::Filter << 0 << 1 << QByteArray("f1=on\r\n");
        QTest::newRow("Filter ch4 On") << SelectorArray::Filter << 3 << 1 << QByteArray("f4=on\r\n");
    }
    void settingCommandsReachTheAmplifier() {
        QFETCH(SelectorArray, array);
        QFETCH(int, member);
        QFETCH(int, index);
        QFETCH(QByteArray, bytes);
        Loopback loop;
        QVERIFY(loop.listen());
        QVERIFY(loop.connectAndLoad());
        // Cleared so only the command's bytes are compared, not the settings request sent while
        // connecting.
        loop.amplifier.clearReceived();

        loop.panel.selectors.at(array, member).pick(index);
        // text1 shows the command just sent, and text2 is emptied at once, before any reply.
        QCOMPARE(loop.panel.text1.text(), QString::fromLatin1(bytes));
        QCOMPARE(loop.panel.text2.text(), QString());
        QVERIFY(loop.link.state().replyTimer.isActive());
        QTRY_COMPARE(loop.panel.text2.text(), QStringLiteral("X"));
        QVERIFY(!loop.link.state().replyTimer.isActive());
        QCOMPARE(loop.amplifier.received(), bytes);
        // The emulator now stores the picked list index as its own setting.
        QCOMPARE(amplifierIndex(loop.amplifier.state(), array, member), index);
        QVERIFY(loop.messages.messages.isEmpty());
    }

    void silentAmplifierTimesOut() {
        SimOptions options = loopbackEmulatorOptions();
        // With noAck the emulator applies commands but never answers with an X.
        options.noAck = true;
        Loopback loop(options);
        QVERIFY(loop.listen());
        QVERIFY(loop.connectAndLoad());
        QSignalSpy left(&loop.amplifier, &AmplifierServer::clientLeft);

        loop.panel.selectors.at(SelectorArray::Gain, 2).pick(40);
        // Nothing answers the pick, so the reply timer runs out and brings exactly this message.
        QTRY_COMPARE(loop.messages.messages, QStringList{"Lost connection to Remote\r\nPlease Re-connect"});
        QTRY_COMPARE(left.size(), 1); // the program closed the link
        // This path sets Not Connected with a capital C, unlike Not connected after a failed
        // connect; the comparisons are exact.
        QCOMPARE(loop.panel.label3.text(), QStringLiteral("Not Connected"));
        QVERIFY(loop.socket.state() != Socket::Connected);
        QVERIFY(!loop.link.state().replyTimer.isActive());
        QVERIFY(allSelectorsEnabled(loop.panel));
        // Still one message after the close, since the stopped reply timer cannot fire again.
        QCOMPARE(loop.messages.messages.size(), 1);
    }

    // The timings the program runs with, not shortened: the connect wait and the reply timer each last their full
    // 2 seconds on the monotonic clock, never less, so an answer that comes just inside them keeps the link.
    void fullTimingsNeverEndEarly_data() {
        QTest::addColumn<int>("ackDelayMs"); // -1: no answer at all
        QTest::newRow("X after 1.9 s keeps the link") << 1900;
        QTest::newRow("no X: one message after 2 s") << -1;
    }
    void fullTimingsNeverEndEarly() {
        QFETCH(int, ackDelayMs);
        SimOptions options = loopbackEmulatorOptions();
        options.noAck = ackDelayMs < 0;
        // The no-answer row gets delay 0; noAck alone keeps it silent.
        options.ackDelayMs = std::max(ackDelayMs, 0);
        // LinkTimings{} gives the default timings, two seconds each as the comment above states.
        Loopback loop(options, LinkTimings{});
        QVERIFY(loop.listen());

        QElapsedTimer clock;
        clock.start();
        loop.link.connectClicked();
        // Ten seconds leaves room well beyond the two-second connect wait.
        QTRY_COMPARE_WITH_TIMEOUT(loop.panel.label3.text(), QStringLiteral("Connected"), 10000);
        // QVERIFY2 prints the measured milliseconds when the check fails.
        QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(selectorIndexes(loop.panel), exampleIndexes);

        clock.restart();
        loop.panel.selectors.at(SelectorArray::Phantom, 2).pick(1);
        if (ackDelayMs >= 0) {
            QTRY_COMPARE_WITH_TIMEOUT(loop.panel.text2.text(), QStringLiteral("X"), 10000);
            // The X cannot come sooner than the emulator's delay.
            QVERIFY(clock.elapsed() >= ackDelayMs);
            // On past the moment the reply timer would have run out had the X not stopped it.
            QVERIFY(QTest::qWaitFor([&clock] { return clock.elapsed() >= 2500; }, 10000));
            QCOMPARE(loop.messages.messages, QStringList());
            QCOMPARE(loop.panel.label3.text(), QStringLiteral("Connected"));
            QCOMPARE(loop.socket.state(), int(Socket::Connected));
        } else {
            // No X ever comes, so the only way out is the reply timer's message.
            QTRY_VERIFY_WITH_TIMEOUT(!loop.messages.messages.isEmpty(), 10000);
            QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(loop.messages.messages, QStringList{"Lost connection to Remote\r\nPlease Re-connect"});
            QCOMPARE(loop.panel.label3.text(), QStringLiteral("Not Connected"));
        }
        QVERIFY(!loop.link.state().replyTimer.isActive()); // so no second message can follow
    }

    // A setting command and "Load Remote Settings" are handed to the kernel inside their handler: the peer reads them
    // before the event loop turns again, whatever the window would do first.
    void commandsLeaveInsideTheHandler_data() {
        QTest::addColumn<bool>("loadRemoteSettings");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("setting command") << false << QByteArray("ph3=on\r\n");
        QTest::newRow("Load Remote Settings") << true << QByteArray("dump\r\n");
    }
    void commandsLeaveInsideTheHandler() {
        QFETCH(bool, loadRemoteSettings);
        QFETCH(QByteArray, bytes);
        // The link under test connects to this server and not to the emulator.
        QTcpServer amplifier; // a plain peer that reads only when the test asks it to
        QVERIFY(amplifier.listen(QHostAddress::LocalHost, 0));
        Panel panel;
        TcpSocket socket;
        RecordingMessageBox messages;
        DeviceLink link(panel, socket, messages, fastTimings);
        panel.txtHost.setText(QStringLiteral("127.0.0.1"));
        panel.txtPort.setText(QString::number(amplifier.serverPort()));
        link.connectClicked();
        // Connected comes from the connect wait alone; this peer has sent nothing.
        QTRY_COMPARE(panel.label3.text(), QStringLiteral("Connected"));
        QTcpSocket* peer = amplifier.nextPendingConnection();
        QVERIFY(peer);
        QByteArray received;
        // The += inside QTRY_COMPARE keeps each poll's bytes until the settings request alone has
        // arrived.
        QTRY_COMPARE(received += peer->readAll(), QByteArray("dump\r\n"));

        if (loadRemoteSettings)
            link.loadRemoteSettingsClicked();
        else
            panel.selectors.at(SelectorArray::Phantom, 2).pick(1);
        // From here on only the peer's own socket is waited for; the program's event loop does not run.
        received.clear();
        // waitForReadyRead blocks on the peer's socket without running the event loop, so bytes
        // arrive here only if the handler wrote them itself. Each wait is capped at 5 s.
        while (received.size() < bytes.size() && peer->waitForReadyRead(5000))
            received += peer->readAll();
        QCOMPARE(received, bytes);
        // The reply timer cannot fire while the loop is blocked, so no message appears even though
        // the peer never answers.
        QVERIFY(messages.messages.isEmpty());
    }

    void dumpInOneByteChunksApplies() {
        SimOptions options = loopbackEmulatorOptions();
        // One byte per write with a 2 ms pause, so the reply reaches the link in many pieces.
        options.chunk = 1;
        options.piecePauseMs = 2;
        Loopback loop(options);
        // Spying before listen catches every arrival, the settings reply included.
        QSignalSpy arrivals(&loop.socket, &Socket::dataArrival);
        QVERIFY(loop.listen());
        QVERIFY(loop.connectAndLoad());
        QCOMPARE(selectorIndexes(loop.panel), exampleIndexes);
        QVERIFY(arrivals.size() > 1); // the reply did come in pieces
    }

    void amplifierClosingTheLinkSaysNotConnected() {
        SimOptions options = loopbackEmulatorOptions();
        options.dropAfter = 2; // the settings request and one command
        Loopback loop(options);
        QVERIFY(loop.listen());
        QVERIFY(loop.connectAndLoad());
        // Cleared so only the captions after the settings load are compared.
        loop.captions.clear();

        loop.panel.selectors.at(SelectorArray::Filter, 1).pick(0);
        // The emulator closes after answering the command; the link shows the close through its
        // caption alone.
        QTRY_COMPARE(loop.panel.label3.text(), QStringLiteral("Not Connected"));
        QCOMPARE(loop.captions, QStringList{"Not Connected"});
        QCOMPARE(loop.panel.text2.text(), QStringLiteral("X")); // the command was answered before the close
        QVERIFY(loop.messages.messages.isEmpty());

        // With the link gone, a pick and a Load Remote Settings each give their own message
        // instead of sending.
        loop.panel.selectors.at(SelectorArray::Filter, 1).pick(1);
        loop.link.loadRemoteSettingsClicked();
        QCOMPARE(loop.messages.messages, (QStringList{"Please Connect", "    Please Connect First"}));
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestLinkLoopback)
#include "tst_linkloopback.moc"
