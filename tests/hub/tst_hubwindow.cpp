/*
 * Runs a hub against one loopback emulator, connects the real Program window to the hub's protocol
 * front, and adds a HubPeer as a second client on the same port. Settings the peer sends must show
 * in the window's selectors. A pick in the window must reach the emulator and the peer. The window
 * must then keep following the peer's changes without raising any message box.
 */
#include "AmplifierServer.h"
#include "HubPeer.h"
#include "HubProgram.h"
#include "LoopbackEmulator.h"
#include "Program.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"

#include <QtTest>

// The real window, with its Qt socket and its production timings, as one client of the hub among others.
class TestHubWindow : public QObject {
    Q_OBJECT

private slots:
    void windowFollowsAnotherClientsChange() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        HubOptions options;
        options.amplifiers << AmplifierAddress{"stage", "127.0.0.1", amplifier.serverPort()};
        // The test never assumes a port: it asks protocolFront() for the one that belongs to
        // amplifier 0.
        options.frontBase = 0;
        options.web.enabled = false;
        HubProgram hub(options);
        hub.log().setWriting(false);
        QVERIFY(hub.start());
        QTRY_COMPARE_WITH_TIMEOUT(hub.core().status(0).state, LinkState::Up, 10000);

        RecordingMessageBox messages;
        ScriptedFileChooser chooser;
        Program window(messages, chooser);
        Panel& panel = window.panel();
        panel.txtHost.setText(QStringLiteral("127.0.0.1"));
        panel.txtPort.setText(QString::number(hub.protocolFront().port(0)));
        window.window().cmdConnect()->click();
        // The click only starts the connection, so the test waits, with a long timeout, until the
        // selectors show exampleIndexes.
        QTRY_COMPARE_WITH_TIMEOUT(selectorIndexes(panel), exampleIndexes, 10000);

        HubPeer other;
        QVERIFY(other.connectTo(hub.protocolFront().port(0)));
        // Setting channels count from 1 and selector columns from 0: channel 2 here is column 1
        // below, and channel 4 further down is column 3.
        other.sendSetting({2, ChannelSetting::Gain, 45});
        QVERIFY(other.waitForAcks(1));
        QTRY_COMPARE_WITH_TIMEOUT(panel.selectors.at(SelectorArray::Gain, 1).index(), 45, 5000);

        // The window's own change: its "X", and then it still follows the next change made elsewhere.
        const int otherReplies = other.settingsReplies;
        panel.selectors.at(SelectorArray::Pad, 0).pick(1);
        QTRY_VERIFY_WITH_TIMEOUT(amplifier.state().channels[0].pad, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(panel.text2.text(), QStringLiteral("X"), 5000);
        // Waits until the peer gets more settings replies than it had before the pick, so the pad
        // check below sees the window's change as the peer learned it.
        QVERIFY(other.waitForSettingsBeyond(otherReplies));
        QVERIFY(other.known().channels[0].pad);
        other.sendSetting({4, ChannelSetting::Phantom, 1});
        QVERIFY(other.waitForAcks(2));
        QTRY_COMPARE_WITH_TIMEOUT(panel.selectors.at(SelectorArray::Phantom, 3).index(), 1, 5000);
        // The peer's phantom change leaves the window's own pad pick in place.
        QCOMPARE(panel.selectors.at(SelectorArray::Pad, 0).index(), 1);
        // No dialog was raised at any point in the run.
        QCOMPARE(messages.messages, QStringList());
    }
};

QTEST_MAIN(TestHubWindow)
#include "tst_hubwindow.moc"
