#include "DeviceLink.h"
#include "FakeSocket.h"
#include "PanelProbe.h"
#include "RecordingMessageBox.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const LinkTimings fastTimings{100ms, 200ms};

// The amplifier's settings reply: "d", three characters not read, then the settings string.
const QByteArray knownReply = "d#$%" + exampleSettings;

// A message box that records its messages and, once given the reply timer, behaves like the real one: it keeps the
// event loop running until the operator dismisses it, and it notes whether the timer was still running.
class ModalMessageBox : public RecordingMessageBox {
public:
    void show(const QString& text) override {
        RecordingMessageBox::show(text);
        if (!timer1)
            return;
        timerActiveAtShow << timer1->isActive();
        QTest::qWait(3 * timer1->interval()); // the operator reads the box
    }
    const QTimer* timer1 = nullptr;
    QList<bool> timerActiveAtShow;
};

// A fake socket that notes, for every send, whether the reply timer was already running.
class WatchingSocket : public FakeSocket {
public:
    bool sendData(const QByteArray& bytes) override {
        if (timer1)
            timerActiveAtSend << timer1->isActive();
        return FakeSocket::sendData(bytes);
    }
    const QTimer* timer1 = nullptr;
    QList<bool> timerActiveAtSend;
};

// The link on a socket whose state and chunks the test controls.
struct Rig {
    Panel panel;
    WatchingSocket socket;
    ModalMessageBox messages;
    DeviceLink link{panel, socket, messages, fastTimings};
    QStringList captions;

    Rig() {
        QObject::connect(&panel.label3, &Caption::changed, &link, [this](const QString& text) { captions << text; });
    }
    DeviceLink::State state() const { return link.state(); }
    Selector& selector(SelectorArray array, int member) { return panel.selectors.at(array, member); }

    // Runs a successful connect to its end and forgets what it sent and showed.
    bool connectNow() {
        link.connectClicked();
        if (!QTest::qWaitFor([this] { return panel.label3.text() == QLatin1String("Connected"); }))
            return false;
        socket.sent.clear();
        captions.clear();
        return true;
    }
};

} // namespace

// The link's handlers driven through a fake socket: exact chunks, exact sends, no network.
class TestDeviceLink : public QObject {
    Q_OBJECT

private slots:
    void connectWaitsTheFullTimeThenAsksForSettings() {
        Rig rig;
        QCOMPARE(rig.state().replyTimer.interval(), 1000);
        QVERIFY(!rig.state().replyTimer.isActive());
        QList<QPair<SelectorArray, int>> enabledOrder;
        for (SelectorArray array : allSelectorArrays) {
            for (int member = 0; member < channelCount; ++member)
                connect(&rig.selector(array, member), &Selector::enabledChanged, &rig.link,
                        [&enabledOrder, array, member] { enabledOrder << qMakePair(array, member); });
        }
        rig.panel.txtHost.setText(QStringLiteral("amp.example"));
        rig.panel.txtPort.setText(QStringLiteral("10002"));

        QElapsedTimer clock;
        clock.start();
        rig.link.connectClicked();
        // The socket is up at once, but nothing happens before the wait is over.
        QCOMPARE(rig.captions, QStringList{"Connecting"});
        QCOMPARE(rig.socket.closeCount, 1);
        QCOMPARE(rig.socket.remoteHost, QStringLiteral("amp.example"));
        QCOMPARE(rig.socket.remotePort, 10002);
        QCOMPARE(rig.socket.connectCount, 1);
        rig.socket.deliver("d12"); // a reply begun during the wait is forgotten by the connect
        QVERIFY(rig.socket.sent.isEmpty());
        QVERIFY(!rig.selector(SelectorArray::Gain, 0).isEnabled());

        QTRY_COMPARE(rig.panel.label3.text(), QStringLiteral("Connected"));
        QVERIFY(clock.elapsed() >= 100);
        QCOMPARE(rig.captions, (QStringList{"Connecting", "Connected"}));
        QCOMPARE(rig.socket.sent, QByteArrayList{"dump\r\n"});
        QCOMPARE(rig.state().rxBuffer, QByteArray());
        QCOMPARE(rig.state().replyTimer.interval(), 200);
        QVERIFY(!rig.state().replyTimer.isActive()); // the request sent on connect is not supervised
        QCOMPARE(enabledOrder.size(), 24);
        for (int i = 0; i < 24; ++i)
            QCOMPARE(enabledOrder[i], qMakePair(allSelectorArrays[i % 6], i / 6)); // channel by channel
        QCOMPARE(selectorIndexes(rig.panel), QList<int>(24, -1));
        QVERIFY(rig.messages.messages.isEmpty());
    }

    void connectThatIsNotUpAfterTheWaitIsAborted() {
        Rig rig;
        rig.socket.stateAfterConnect = Socket::Connecting;
        rig.link.connectClicked();
        QTRY_COMPARE(rig.panel.label3.text(), QStringLiteral("Not connected"));
        QCOMPARE(rig.captions, (QStringList{"Connecting", "Not connected"}));
        QCOMPARE(rig.socket.closeCount, 2); // before connecting, and the attempt after the wait
        QCOMPARE(rig.socket.state(), int(Socket::Closed));
        QVERIFY(rig.socket.sent.isEmpty());
        QVERIFY(rig.messages.messages.isEmpty());
        QVERIFY(!rig.selector(SelectorArray::Filter, 3).isEnabled());
    }

    void badHostOrPortIsRefused_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        const QString portMessage = QStringLiteral("Port must be a whole number from 1 to 65535");
        QTest::newRow("empty host") << ""
                                    << "10001"
                                    << "Please enter the amplifier's IP address or host name";
        QTest::newRow("port letters") << "127.0.0.1"
                                      << "port" << portMessage;
        QTest::newRow("port empty") << "127.0.0.1"
                                    << "" << portMessage;
        QTest::newRow("port 0") << "127.0.0.1"
                                << "0" << portMessage;
        QTest::newRow("port 65536") << "127.0.0.1"
                                    << "65536" << portMessage;
        QTest::newRow("port beyond 32 bits") << "127.0.0.1"
                                             << "4294977297" << portMessage;
    }
    void badHostOrPortIsRefused() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, message);
        Rig rig;
        rig.panel.txtHost.setText(host);
        rig.panel.txtPort.setText(port);
        rig.link.connectClicked();
        QCOMPARE(rig.captions, (QStringList{"Connecting", "Not connected"}));
        QCOMPARE(rig.messages.messages, QStringList{message});
        QCOMPARE(rig.socket.connectCount, 0);
        QVERIFY(!rig.link.isConnectWaiting());
    }

    void secondClickDuringTheWaitStartsOver() {
        Rig rig;
        QElapsedTimer clock;
        clock.start();
        rig.link.connectClicked();
        QTRY_VERIFY(clock.elapsed() >= 60);
        clock.restart();
        rig.link.connectClicked();
        QTRY_COMPARE(rig.panel.label3.text(), QStringLiteral("Connected"));
        QVERIFY(clock.elapsed() >= 100); // the first wait, due 40 ms after the second click, did not finish
        QCOMPARE(rig.captions, (QStringList{"Connecting", "Connecting", "Connected"}));
        QCOMPARE(rig.socket.connectCount, 2);
        QCOMPARE(rig.socket.sent, QByteArrayList{"dump\r\n"});
        QVERIFY(!rig.link.isConnectWaiting());
    }

    void refusedSecondClickEndsTheFirstWait() {
        Rig rig;
        rig.link.connectClicked();
        QVERIFY(rig.link.isConnectWaiting());
        rig.panel.txtPort.setText(QStringLiteral("none"));
        rig.link.connectClicked();
        QVERIFY(!rig.link.isConnectWaiting()); // so the first wait can no longer say "Connected"
        QCOMPARE(rig.captions, (QStringList{"Connecting", "Connecting", "Not connected"}));
        QCOMPARE(rig.socket.state(), int(Socket::Closed));
        QCOMPARE(rig.messages.messages.size(), 1);
    }

    void pickSendsItsCommandAndArmsTimer1() {
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.panel.text2.setText(QStringLiteral("old reply"));
        rig.socket.timer1 = &rig.state().replyTimer;

        rig.selector(SelectorArray::Phantom, 3).pick(1);
        QCOMPARE(rig.socket.sent, QByteArrayList{"ph4=on\r\n"});
        QCOMPARE(rig.panel.text1.text(), QStringLiteral("ph4=on\r\n"));
        QCOMPARE(rig.panel.text2.text(), QString());
        QVERIFY(rig.state().replyTimer.isActive());
        QCOMPARE(rig.state().replyTimer.interval(), 200);

        // A second change before the "X": both go out in order, and the timer's period starts again.
        QTRY_VERIFY(rig.state().replyTimer.remainingTime() < 100);
        rig.selector(SelectorArray::Gain, 1).pick(66);
        QVERIFY(rig.state().replyTimer.remainingTime() > 100);
        QCOMPARE(rig.socket.sent, (QByteArrayList{"ph4=on\r\n", "g2=66\r\n"}));
        QCOMPARE(rig.panel.text1.text(), QStringLiteral("g2=66\r\n"));
        QCOMPARE(rig.socket.timerActiveAtSend, (QList<bool>{true, true})); // armed before each send

        rig.socket.deliver("X");
        QVERIFY(!rig.state().replyTimer.isActive());
        QCOMPARE(rig.panel.text2.text(), QStringLiteral("X"));
        QCOMPARE(rig.state().rxBuffer, QByteArray("X"));
        QVERIFY(rig.messages.messages.isEmpty());
    }

    void pickWhileNotConnectedSaysPleaseConnect() {
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.socket.setState(Socket::Closed);
        rig.panel.text1.setText(QStringLiteral("t1"));
        rig.panel.text2.setText(QStringLiteral("t2"));
        rig.selector(SelectorArray::Limit, 2).pick(7);
        QCOMPARE(rig.messages.messages, QStringList{"Please Connect"});
        QCOMPARE(rig.selector(SelectorArray::Limit, 2).index(), 7); // the operator's pick stays
        QCOMPARE(rig.panel.text1.text(), QStringLiteral("t1"));
        QCOMPARE(rig.panel.text2.text(), QStringLiteral("t2"));
        QVERIFY(!rig.state().replyTimer.isActive());
        QVERIFY(rig.socket.sent.isEmpty());
    }

    // The amplifier's settings are applied without a single command going back, and without a box even when the
    // link has just gone; afterwards the selectors send again.
    void settingsApplyQuietly_data() {
        QTest::addColumn<int>("socketState");
        QTest::newRow("connected") << int(Socket::Connected);
        QTest::newRow("link gone") << int(Socket::Closed);
    }
    void settingsApplyQuietly() {
        QFETCH(int, socketState);
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.panel.text1.setText(QStringLiteral("t1"));
        rig.socket.setState(socketState);
        QList<bool> suppressedAtClick;
        connect(&rig.panel.selectors, &SelectorBank::clicked, &rig.link,
                [&] { suppressedAtClick << rig.state().suppressSend; });

        rig.socket.deliver(knownReply);
        QCOMPARE(selectorIndexes(rig.panel), exampleIndexes);
        QCOMPARE(suppressedAtClick, QList<bool>(24, true));
        QVERIFY(rig.socket.sent.isEmpty());
        QVERIFY(rig.messages.messages.isEmpty());
        QCOMPARE(rig.panel.text1.text(), QStringLiteral("t1"));
        QCOMPARE(rig.panel.text2.text(), QString::fromLatin1(exampleSettings));
        QVERIFY(!rig.state().replyTimer.isActive());
        QVERIFY(!rig.state().suppressSend);

        rig.socket.setState(Socket::Connected);
        rig.selector(SelectorArray::Pad, 0).pick(1);
        QCOMPARE(rig.socket.sent, QByteArrayList{"p1=on\r\n"});
    }

    void valuesOutsideTheListsKeepTheirEntries() {
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.socket.deliver(knownReply);
        QByteArray settings = exampleSettings;
        settings[20] = 's'; // gain 67 on channel 1
        settings[25] = 'C'; // limit 19 on channel 2
        settings[12] = '2'; // phantom flag 2 on channel 3
        settings[23] = '0'; // channel 4 gain 0: applied
        settings[16] = '1'; // channel 4 limiter on: applied
        rig.socket.deliver("d???" + settings);

        QList<int> expected = exampleIndexes;
        expected[3] = 0;                    // Gain ch4
        expected[2 * channelCount + 3] = 1; // LimitOnOff ch4
        QCOMPARE(selectorIndexes(rig.panel), expected);
        QVERIFY(!rig.state().suppressSend);
        rig.selector(SelectorArray::Gain, 0).pick(3);
        QCOMPARE(rig.socket.sent, QByteArrayList{"g1=3\r\n"});
    }

    // Chunk sequences after a setting command (Gain 1 of channel 1, so Timer1 is armed and Text2 empty).
    void receivePath_data() {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArray>("rxBuffer");
        QTest::addColumn<QString>("text2");
        QTest::addColumn<bool>("timerActive");
        QTest::addColumn<bool>("applied");
        const QString settingsText = QString::fromLatin1(exampleSettings);
        const QByteArray& r = knownReply;
        QTest::newRow("one chunk") << QByteArrayList{r} << QByteArray() << settingsText << false << true;
        QTest::newRow("16 + 16") << QByteArrayList{r.left(16), r.mid(16)} << QByteArray() << settingsText << false
                                 << true;
        QTest::newRow("16, waiting") << QByteArrayList{r.left(16)} << r.left(16) << "" << true << false;
        QTest::newRow("20 + 14") << QByteArrayList{r.left(20), r.mid(20) + "\r\n"} << QByteArray() << "" << true
                                 << false;
        QTest::newRow("X inside a reply")
            << QByteArrayList{r.left(16), "X", r.mid(16)} << QByteArray() << "X" << false << false;
        QTest::newRow("XX") << QByteArrayList{"XX"} << QByteArray() << "" << true << false;
        QTest::newRow("X CR LF") << QByteArrayList{"X\r\n"} << QByteArray() << "" << true << false;
        QTest::newRow("reply plus line end") << QByteArrayList{r + "\r\n"} << QByteArray() << "" << true << false;
        QTest::newRow("line end after reply")
            << QByteArrayList{r, "\r\n"} << QByteArray() << settingsText << false << true;
        QTest::newRow("three acks") << QByteArrayList{"X", "X", "X"} << QByteArray("XXX") << "X" << false << false;
        QTest::newRow("three acks then a reply")
            << QByteArrayList{"X", "X", "X", r} << QByteArray() << "X" << false << false;
        QTest::newRow("noise") << QByteArrayList{"hello"} << QByteArray() << "" << true << false;
        // An amplifier that answers nothing but "X" cannot make the buffer grow past a reply and one character
        // (the receive-path fuzzer's first finding was 67 of them).
        const QByteArrayList manyAcks(67, "X");
        QTest::newRow("67 acks") << manyAcks << QByteArray(33, 'X') << "X" << false << false;
        QTest::newRow("acks behind a begun reply, then its end")
            << QByteArrayList{r.left(31)} + manyAcks + QByteArrayList{r.mid(31)} << QByteArray() << "X" << false
            << false;
    }
    void receivePath() {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArray, rxBuffer);
        QFETCH(QString, text2);
        QFETCH(bool, timerActive);
        QFETCH(bool, applied);
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.selector(SelectorArray::Gain, 0).pick(1);
        QList<int> before = selectorIndexes(rig.panel);

        for (const QByteArray& chunk : chunks)
            rig.socket.deliver(chunk);
        QCOMPARE(rig.state().rxBuffer, rxBuffer);
        QCOMPARE(rig.panel.text2.text(), text2);
        QCOMPARE(rig.state().replyTimer.isActive(), timerActive);
        QCOMPARE(selectorIndexes(rig.panel), applied ? exampleIndexes : before);
        QCOMPARE(rig.socket.sent, QByteArrayList{"g1=1\r\n"}); // nothing goes back
    }

    void loneXWithTimerIdleOnlyShowsX() {
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.socket.deliver("X");
        QCOMPARE(rig.panel.text2.text(), QStringLiteral("X"));
        QCOMPARE(rig.state().rxBuffer, QByteArray("X"));
        QVERIFY(!rig.state().replyTimer.isActive());
        QCOMPARE(selectorIndexes(rig.panel), QList<int>(24, -1));
    }

    void replyTimeoutDropsTheLinkWithOneMessage() {
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.messages.timer1 = &rig.state().replyTimer;
        rig.selector(SelectorArray::Gain, 0).pick(20);
        const int closesBefore = rig.socket.closeCount;
        QTRY_COMPARE(rig.messages.messages.size(), 1);
        // The box stays open for three timer periods: still the only one.
        QCOMPARE(rig.messages.messages, QStringList{"Lost connection to Remote\r\nPlease Re-connect"});
        QCOMPARE(rig.messages.timerActiveAtShow, QList<bool>{false});
        QCOMPARE(rig.socket.closeCount, closesBefore + 1);
        QCOMPARE(rig.socket.state(), int(Socket::Closed));
        QCOMPARE(rig.captions, QStringList{"Not Connected"});
        QVERIFY(!rig.state().replyTimer.isActive());

        // The selectors stay enabled and now ask for a connect.
        rig.messages.timer1 = nullptr;
        QVERIFY(rig.selector(SelectorArray::Gain, 0).isEnabled());
        rig.selector(SelectorArray::Gain, 0).pick(21);
        rig.link.loadRemoteSettingsClicked();
        QCOMPARE(rig.messages.messages.mid(1), (QStringList{"Please Connect", "    Please Connect First"}));
        QCOMPARE(rig.socket.sent, QByteArrayList{"g1=20\r\n"});
    }

    void loadRemoteSettingsWhenConnected() {
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.socket.deliver("d12"); // a stale beginning is forgotten
        rig.panel.text2.setText(QStringLiteral("t2"));
        rig.link.loadRemoteSettingsClicked();
        QCOMPARE(rig.state().rxBuffer, QByteArray());
        QCOMPARE(rig.socket.sent, QByteArrayList{"dump\r\n"});
        QVERIFY(rig.state().replyTimer.isActive());
        QCOMPARE(rig.panel.text2.text(), QStringLiteral("t2"));
        rig.socket.deliver(knownReply);
        QVERIFY(!rig.state().replyTimer.isActive());
        QCOMPARE(selectorIndexes(rig.panel), exampleIndexes);
        QVERIFY(rig.messages.messages.isEmpty());
    }

    // The caption decides, not the socket: the socket is up in every row.
    void loadRemoteSettingsNeedsTheCaptionConnected_data() {
        QTest::addColumn<QString>("caption");
        for (const char* caption :
             {"Not Connected", "Connecting", "Not connected", "Sending Data", "Not connected to host", "connected"})
            QTest::newRow(caption) << QString::fromLatin1(caption);
    }
    void loadRemoteSettingsNeedsTheCaptionConnected() {
        QFETCH(QString, caption);
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.panel.label3.setText(caption);
        rig.link.loadRemoteSettingsClicked();
        QCOMPARE(rig.messages.messages, QStringList{"    Please Connect First"});
        QVERIFY(rig.socket.sent.isEmpty());
        QVERIFY(!rig.state().replyTimer.isActive());
    }

    // A selector is marked from its command until the "X" that answers it; "X"s answer commands oldest first.
    void awaitingMarksFollowTheAnswers() {
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.socket.deliver(knownReply);
        Selector& gain = rig.selector(SelectorArray::Gain, 0);
        Selector& pad = rig.selector(SelectorArray::Pad, 3);
        QVERIFY(!gain.isAwaitingAnswer());

        gain.pick(20);
        QVERIFY(gain.isAwaitingAnswer());
        rig.socket.deliver("X");
        QVERIFY(!gain.isAwaitingAnswer());

        gain.pick(21);
        pad.pick(1);
        rig.socket.deliver("X"); // answers g1, the older one
        QVERIFY(!gain.isAwaitingAnswer());
        QVERIFY(pad.isAwaitingAnswer());
        gain.pick(22);
        gain.pick(23);
        rig.socket.deliver("X"); // answers pad
        QVERIFY(!pad.isAwaitingAnswer());
        QVERIFY(gain.isAwaitingAnswer());
        rig.socket.deliver("X"); // one of the two g1 commands is still unanswered
        QVERIFY(gain.isAwaitingAnswer());
        rig.socket.deliver("X");
        QVERIFY(!gain.isAwaitingAnswer());
        rig.socket.deliver("X"); // an answer to nothing marks nothing
        QVERIFY(!gain.isAwaitingAnswer() && !pad.isAwaitingAnswer());

        // "Load Remote Settings" waits for the settings reply, not for an "X": the "X" still answers the setting.
        rig.link.loadRemoteSettingsClicked();
        pad.pick(0);
        rig.socket.deliver("X");
        QVERIFY(!pad.isAwaitingAnswer());
        rig.socket.deliver(knownReply);
        QVERIFY(!rig.state().replyTimer.isActive());
    }

    // After a timeout the marks stay, through the next connect, until the amplifier's settings are in the selectors.
    void timeoutLeavesTheMarksAndNamesTheCommand() {
        Rig rig;
        QVERIFY(rig.connectNow());
        Selector& limit = rig.selector(SelectorArray::Limit, 2);
        Selector& phantom = rig.selector(SelectorArray::Phantom, 1);
        QCOMPARE(rig.panel.linkProblem.text(), QString());
        limit.pick(9);
        rig.socket.deliver("X");
        phantom.pick(1);
        limit.pick(10);
        QTRY_COMPARE(rig.messages.messages.size(), 1);
        QCOMPARE(rig.panel.linkProblem.text(), QStringLiteral("no answer to \"ph2=on\" within 0.2 s"));
        QVERIFY(phantom.isAwaitingAnswer());
        QVERIFY(limit.isAwaitingAnswer());

        QVERIFY(rig.connectNow());
        QCOMPARE(rig.panel.linkProblem.text(), QString());
        QVERIFY(phantom.isAwaitingAnswer());
        rig.socket.deliver("X"); // no answer to anything sent on this link
        QVERIFY(phantom.isAwaitingAnswer());
        rig.link.loadRemoteSettingsClicked(); // the "X" left in RxBuffer would spoil the reply to the first dump
        rig.socket.deliver(knownReply);
        QVERIFY(!phantom.isAwaitingAnswer());
        QVERIFY(!limit.isAwaitingAnswer());

        rig.link.loadRemoteSettingsClicked();
        QTRY_COMPARE(rig.messages.messages.size(), 2);
        QCOMPARE(rig.panel.linkProblem.text(), QStringLiteral("no answer to \"dump\" within 0.2 s"));
    }

    void linkLostAfterConnectSaysNotConnected() {
        Rig rig;
        QVERIFY(rig.connectNow());
        rig.socket.setState(Socket::Closed);
        emit rig.socket.linkLost();
        QCOMPARE(rig.captions, QStringList{"Not Connected"});
        QCOMPARE(rig.panel.linkProblem.text(), QStringLiteral("the amplifier closed the connection"));
        QVERIFY(rig.messages.messages.isEmpty());
        rig.selector(SelectorArray::Gain, 0).pick(5);
        QCOMPARE(rig.messages.messages, QStringList{"Please Connect"});
    }
};

QTEST_GUILESS_MAIN(TestDeviceLink)
#include "tst_devicelink.moc"
