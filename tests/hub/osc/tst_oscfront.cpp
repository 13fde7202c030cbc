#include "AmplifierServer.h"
#include "EpollTestMain.h"
#include "HubProgram.h"
#include "LoopbackEmulator.h"
#include "OscTestPeer.h"
#include "SettingsString.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the emulator was asked to change: every line it received but the settings requests.
QByteArray settingLines(const AmplifierServer& amplifier) {
    QByteArray lines = amplifier.received();
    lines.replace("dump\r\n", "");
    return lines;
}

struct HubSetup {
    bool allowPhantom = false;
    int leaseMs = 10'000;
    int queueLimit = 64;
    int replyTimeout = 2000;
    QList<QPair<QHostAddress, int>> allowed = {};
    QList<AmplifierAddress> others = {}; // after "stage"
};

// The whole state of one amplifier: its link, eight messages per channel, the four channels' names, its links.
constexpr int wholeState = 1 + 4 * 8 + 4 + 1;

OscMessage intMessage(const QByteArray& address, int value) {
    return {address, {OscArgument::fromInt(value)}};
}

} // namespace

// The OSC front in the hub, against the emulator on 127.0.0.1, with a control surface whose OSC is made and read by
// the OSC library (and, in one row, the library's own oscsend and oscdump programs).
class TestOscFront : public QObject {
    Q_OBJECT

    std::unique_ptr<HubProgram> startHub(AmplifierServer& amplifier, const HubSetup& setup = {}) {
        HubOptions options;
        options.amplifiers = {{QStringLiteral("stage"), QStringLiteral("127.0.0.1"), amplifier.serverPort()}};
        options.amplifiers << setup.others;
        options.frontBase = 0;
        options.queueLimit = setup.queueLimit;
        options.osc = OscEndpoint{QHostAddress::LocalHost, 0};
        options.oscAllowPhantom = setup.allowPhantom;
        options.oscAllowed = setup.allowed;
        options.web.enabled = false;
        HubTimings timings;
        timings.replyTimeout = setup.replyTimeout;
        timings.oscLease = setup.leaseMs;
        auto hub = std::make_unique<HubProgram>(options, timings);
        hub->log().setWriting(false);
        connect(&hub->log(), &HubLog::line, this, [this](HubLog::Level, const QString& text) { m_log.append(text); });
        if (!hub->start())
            return nullptr;
        if (!QTest::qWaitFor([&] { return hub->core().status(0).state == LinkState::Up; }, 10000))
            return nullptr;
        return hub;
    }

    static quint16 oscPort(HubProgram& hub) { return hub.oscFront() ? hub.oscFront()->port() : 0; }

    QStringList m_log;

private slots:
    void init() { m_log.clear(); }

    void changesInEveryForm_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QByteArray>("lines");

        using P = OscTestPeer;
        // clang-format off
        QTest::newRow("int gain")        << P::message("/ostrel/stage/2/gain", "i", {30})       << QByteArray("g2=30\r\n");
        QTest::newRow("by number")       << P::message("/ostrel/1/1/gain", "i", {7})            << QByteArray("g1=7\r\n");
        QTest::newRow("float rounded")   << P::message("/ostrel/stage/1/gain", "f", {41.6})     << QByteArray("g1=42\r\n");
        QTest::newRow("float switch")    << P::message("/ostrel/stage/3/pad", "f", {1.0})       << QByteArray("p3=on\r\n");
        QTest::newRow("boolean")         << P::message("/ostrel/stage/4/filter", "T")           << QByteArray("f4=on\r\n");
        QTest::newRow("string off")      << P::message("/ostrel/stage/2/limiter", "s", {"off"}) << QByteArray("l2=off\r\n");
        QTest::newRow("limit")           << P::message("/ostrel/stage/3/limit", "i", {18})      << QByteArray("l3=18\r\n");
        QTest::newRow("all channels")    << P::message("/ostrel/stage/*/gain", "i", {12})       << QByteArray("g1=12\r\ng2=12\r\ng3=12\r\ng4=12\r\n");
        QTest::newRow("norm")            << P::message("/ostrel/stage/2/gain/norm", "f", {0.5}) << QByteArray("g2=33\r\n");
        QTest::newRow("bundle in order") << P::bundle({{"/ostrel/stage/1/gain", "i", {10}},
                                                       {"/ostrel/stage/1/pad", "s", {"on"}},
                                                       {"/ostrel/stage/1/gain", "i", {20}}})    << QByteArray("g1=10\r\np1=on\r\ng1=20\r\n");
        // clang-format on
    }
    void changesInEveryForm() {
        QFETCH(QByteArray, datagram);
        QFETCH(QByteArray, lines);

        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        amplifier.clearReceived();
        OscTestPeer surface;
        surface.send(datagram, oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(settingLines(amplifier), lines, 10000);
        QVERIFY(surface.received.isEmpty()); // no error, and no feedback without a subscription
        // The log names the sender of every change, as it names a client of the protocol front.
        const QString sender = QStringLiteral(" from OSC 127.0.0.1:%1: confirmed").arg(surface.port());
        QTRY_COMPARE_WITH_TIMEOUT(m_log.filter(sender).size(), lines.count('\n'), 10000);
    }

    void refusedAndNothingSent_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QString>("reasonPart");

        using P = OscTestPeer;
        // clang-format off
        QTest::newRow("unknown address")   << P::message("/ostrel/stage/1/volume", "i", {3})  << QByteArray("/ostrel/stage/1/volume") << "no row \"volume\"";
        QTest::newRow("unknown amplifier") << P::message("/ostrel/2/1/gain", "i", {3})        << QByteArray("/ostrel/2/1/gain")       << "no amplifier \"2\"";
        QTest::newRow("gain out of range") << P::message("/ostrel/stage/1/gain", "i", {67})   << QByteArray("/ostrel/stage/1/gain")   << "out of range 0 to 66";
        QTest::newRow("norm out of range") << P::message("/ostrel/stage/1/gain/norm", "f", {1.5}) << QByteArray("/ostrel/stage/1/gain/norm") << "out of range 0.0 to 1.0";
        QTest::newRow("phantom")           << P::message("/ostrel/stage/1/phantom", "i", {1}) << QByteArray("/ostrel/stage/1/phantom") << "--osc-allow-phantom";
        QTest::newRow("not OSC")           << QByteArray("g1=5\r\n")                          << QByteArray()                         << "not OSC";
        QTest::newRow("bundle with one bad") << P::bundle({{"/ostrel/stage/1/gain", "i", {9}},
                                                           {"/ostrel/stage/1/gain", "i", {99}}}) << QByteArray("/ostrel/stage/1/gain") << "99 is out of range";
        // clang-format on
    }
    void refusedAndNothingSent() {
        QFETCH(QByteArray, datagram);
        QFETCH(QByteArray, address);
        QFETCH(QString, reasonPart);

        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        amplifier.clearReceived();
        OscTestPeer surface;
        surface.send(datagram, oscPort(*hub));
        const qsizetype error =
            surface.waitFor([](const OscMessage& message) { return message.address == "/ostrel/error"; });
        QVERIFY(error >= 0);
        const OscMessage& reply = surface.received[error];
        QCOMPARE(reply.arguments.size(), 2);
        QCOMPARE(reply.arguments[0].text, address);
        QVERIFY2(QString::fromUtf8(reply.arguments[1].text).contains(reasonPart), reply.arguments[1].text.constData());
        // A change sent after the refused message is the first thing the amplifier is asked to do. (In the bundle
        // row, the valid first message is acted on: bundles are taken in order, each message on its own.)
        surface.send(OscTestPeer::message("/ostrel/stage/4/gain", "i", {1}), oscPort(*hub));
        const QByteArray expected = QTest::currentDataTag() == QByteArray("bundle with one bad")
                                        ? QByteArray("g1=9\r\ng4=1\r\n")
                                        : QByteArray("g4=1\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(settingLines(amplifier), expected, 10000);
    }

    // The configuration read again: subscribers see the removed amplifier go down and the added one come up with
    // its settings; the removed one is reached by neither its name nor its number from then on, the added one by both.
    void subscribersFollowTheConfigurationReadAgain() {
        AmplifierServer stage(loopbackEmulatorOptions());
        AmplifierServer spare(loopbackEmulatorOptions());
        AmplifierServer extra(loopbackEmulatorOptions());
        QVERIFY(stage.listen() && spare.listen() && extra.listen());
        const auto hub = startHub(stage, {.others = {{"spare", "127.0.0.1", spare.serverPort()}}});
        QVERIFY(hub);
        QTRY_COMPARE_WITH_TIMEOUT(hub->core().status(1).state, LinkState::Up, 10000);
        OscTestPeer subscriber;
        subscriber.send(OscTestPeer::message("/ostrel/subscribe", ""), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.received.size(), 2 * wholeState, 10000);
        const qsizetype before = subscriber.received.size();

        HubOptionsParse again;
        again.options.amplifiers = {hub->core().address(0), {"extra", "127.0.0.1", extra.serverPort()}};
        hub->reload(again);
        QVERIFY(subscriber.waitFor({"/ostrel/spare/link", {OscArgument::fromString("down")}}, before) >= 0);
        QVERIFY(subscriber.waitFor({"/ostrel/extra/link", {OscArgument::fromString("up")}}, before) >= 0);
        QVERIFY(subscriber.waitFor(intMessage("/ostrel/extra/4/gain", extra.state().channels[3].gain), before) >= 0);

        OscTestPeer surface;
        for (const char* removed : {"/ostrel/spare/1/gain", "/ostrel/2/1/gain"}) {
            const qsizetype from = surface.received.size();
            surface.send(OscTestPeer::message(removed, "i", {3}), oscPort(*hub));
            const qsizetype error =
                surface.waitFor([](const OscMessage& message) { return message.address == "/ostrel/error"; }, from);
            QVERIFY2(error >= 0, removed);
            QVERIFY2(surface.received[error].arguments[1].text.contains("there is no amplifier"),
                     surface.received[error].arguments[1].text.constData());
        }
        extra.clearReceived();
        surface.send(OscTestPeer::message("/ostrel/3/1/gain", "i", {5}), oscPort(*hub));
        surface.send(OscTestPeer::message("/ostrel/extra/2/gain", "i", {6}), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(settingLines(extra), QByteArray("g1=5\r\ng2=6\r\n"), 10000);
        QCOMPARE(settingLines(spare), QByteArray());
        QVERIFY2(m_log.filter("SIGHUP: removed spare").size() == 1 && m_log.filter("SIGHUP: added extra").size() == 1,
                 qPrintable(m_log.join('\n')));
    }

    void phantomAllowedWithTheOption() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier, {.allowPhantom = true});
        QVERIFY(hub);
        QVERIFY2(m_log.filter("--osc-allow-phantom").size() == 1, qPrintable(m_log.join('\n')));
        amplifier.clearReceived();
        OscTestPeer surface;
        surface.send(OscTestPeer::message("/ostrel/stage/3/phantom", "s", {"on"}), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(settingLines(amplifier), QByteArray("ph3=on\r\n"), 10000);
        QVERIFY(amplifier.state().channels[2].phantom);
    }

    // A subscriber gets the whole state at once, then what others change through the hub: a client of the
    // amplifier-protocol front (as the window) and ostrel-ctl.
    void subscriberFollowsEveryClient() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        OscTestPeer subscriber;
        subscriber.send(OscTestPeer::message("/ostrel/subscribe", ""), oscPort(*hub));
        QVERIFY(subscriber.waitFor({"/ostrel/stage/link", {OscArgument::fromString("up")}}) >= 0);
        const AmplifierState start = amplifier.state();
        for (int channel = 1; channel <= 4; ++channel) {
            const ChannelSettings& settings = start.channels[size_t(channel - 1)];
            const QByteArray prefix = "/ostrel/stage/" + QByteArray::number(channel) + "/";
            QVERIFY(subscriber.waitFor(intMessage(prefix + "gain", settings.gain)) >= 0);
            QVERIFY(subscriber.waitFor(intMessage(prefix + "limit", settings.limit)) >= 0);
            QVERIFY(subscriber.waitFor(intMessage(prefix + "phantom", settings.phantom)) >= 0);
            QVERIFY(subscriber.waitFor(intMessage(prefix + "filter", settings.filter)) >= 0);
        }
        QVERIFY(subscriber.waitFor({"/ostrel/stage/links", {OscArgument::fromString("none")}}) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.received.size(), wholeState, 10000);

        const int newGain = start.channels[1].gain == 40 ? 41 : 40;
        QTcpSocket window;
        window.connectToHost(QHostAddress::LocalHost, hub->protocolFront().port(0));
        QVERIFY(window.waitForConnected(5000));
        window.write("g2=" + QByteArray::number(newGain) + "\r\n");
        QVERIFY(subscriber.waitFor(intMessage("/ostrel/stage/2/gain", newGain), 33) >= 0);
        QVERIFY(subscriber.waitFor({"/ostrel/stage/2/gain/norm", {OscArgument::fromFloat(float(newGain) / 66)}}, 33) >=
                0);
        window.close();

        const qsizetype before = subscriber.received.size();
        const int ctlLimit = start.channels[2].limit == 5 ? 6 : 5;
        // The hub runs in this event loop, so the test waits for ostrel-ctl without blocking it.
        QProcess ctl;
        QSignalSpy ctlFinished(&ctl, &QProcess::finished);
        ctl.start(QStringLiteral(OSTREL_CTL_PATH),
                  {"set", QStringLiteral("127.0.0.1:%1").arg(hub->protocolFront().port(0)),
                   QStringLiteral("limit3=%1").arg(ctlLimit)});
        QVERIFY(ctlFinished.wait(20000));
        QVERIFY2(ctl.exitCode() == 0, ctl.readAllStandardError().constData());
        QVERIFY(subscriber.waitFor(intMessage("/ostrel/stage/3/limit", ctlLimit), before) >= 0);
        // Only what changed is sent.
        for (qsizetype i = before; i < subscriber.received.size(); ++i)
            QVERIFY2(subscriber.received[i].address.startsWith("/ostrel/stage/3/limit"),
                     subscriber.received[i].address.constData());
    }

    // Refusals go to the port a sender named with /ostrel/reply, or to a subscriber's reply port, never to a source
    // port where cue programs do not listen.
    void refusalsGoToTheReplyPort() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        OscTestPeer cue;
        OscTestPeer cueListener;
        cue.send(OscTestPeer::message("/ostrel/reply", "i", {cueListener.port()}), oscPort(*hub));
        cue.send(OscTestPeer::message("/ostrel/stage/1/gain", "i", {99}), oscPort(*hub));
        QVERIFY(cueListener.waitForError().contains("out of range 0 to 66"));

        OscTestPeer surface;
        OscTestPeer feedback;
        surface.send(OscTestPeer::message("/ostrel/subscribe", "i", {feedback.port()}), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(feedback.received.size(), wholeState, 10000);
        surface.send(OscTestPeer::message("/ostrel/stage/1/volume", "i", {3}), oscPort(*hub));
        QVERIFY(feedback.waitForError(wholeState).contains("no row \"volume\""));

        OscTestPeer plain;
        plain.send(OscTestPeer::message("/ostrel/reply", "i", {0}), oscPort(*hub));
        QVERIFY(plain.waitForError().contains("/ostrel/reply takes one int"));
        QVERIFY(cue.received.isEmpty());
        QVERIFY(surface.received.isEmpty());
    }

    // Links set over OSC are told to subscribers; a change to a linked channel goes to its group; links the core does
    // not allow are refused to the sender.
    void linkedChannelsFollowOverOsc() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        OscTestPeer subscriber;
        subscriber.send(OscTestPeer::message("/ostrel/subscribe", ""), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.received.size(), wholeState, 10000);
        OscTestPeer surface;
        surface.send(OscTestPeer::message("/ostrel/stage/links", "s", {"1-2"}), oscPort(*hub));
        QVERIFY(subscriber.waitFor({"/ostrel/stage/links", {OscArgument::fromString("1-2")}}) >= 0);
        QCOMPARE(hub->core().links(0), (ChannelLinks{{1, 2}}));
        amplifier.clearReceived();
        surface.send(OscTestPeer::message("/ostrel/stage/2/gain", "i", {30}), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(settingLines(amplifier), QByteArray("g1=30\r\ng2=30\r\n"), 10000);
        surface.send(OscTestPeer::message("/ostrel/stage/1/gain/step", "f", {-4.6}), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(settingLines(amplifier), QByteArray("g1=30\r\ng2=30\r\ng1=25\r\ng2=25\r\n"), 10000);

        surface.send(OscTestPeer::message("/ostrel/stage/links", "s", {"2-3"}), oscPort(*hub));
        QVERIFY2(surface.waitForError().contains("channels link as [1, 2], [3, 4] or [1, 2, 3, 4]"),
                 qPrintable(m_log.join('\n')));
        QCOMPARE(hub->core().links(0), (ChannelLinks{{1, 2}}));
    }

    // A name set over OSC is fed back to every subscriber as /ostrel/AMP/CH/name, as is one set elsewhere; the whole
    // state carries the names; a name the core refuses, or a name without its string, is told to the sender.
    void channelNamesOverOsc() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        QCOMPARE(hub->core().setChannelName(0, 3, "Snare", "test"), QString());
        OscTestPeer subscriber;
        subscriber.send(OscTestPeer::message("/ostrel/subscribe", ""), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.received.size(), wholeState, 10000);
        QVERIFY(subscriber.received.contains(OscMessage{"/ostrel/stage/3/name", {OscArgument::fromString("Snare")}}));
        QVERIFY(subscriber.received.contains(OscMessage{"/ostrel/stage/1/name", {OscArgument::fromString("")}}));
        QCOMPARE(subscriber.received.back().address, QByteArray("/ostrel/stage/links"));

        OscTestPeer surface;
        surface.send(OscTestPeer::message("/ostrel/stage/2/name", "s", {QString::fromUtf8("Kick In ⚡")}),
                     oscPort(*hub));
        QVERIFY(subscriber.waitFor({"/ostrel/stage/2/name", {OscArgument::fromString("Kick In ⚡")}}) >= 0);
        QCOMPARE(hub->core().channelName(0, 2), QString::fromUtf8("Kick In ⚡"));
        QVERIFY2(!m_log.filter(QString::fromUtf8("channel 2 named \"Kick In ⚡\" by OSC 127.0.0.1:")).isEmpty(),
                 qPrintable(m_log.join('\n')));
        QCOMPARE(hub->core().setChannelName(0, 3, "", "test"), QString());
        QVERIFY(subscriber.waitFor({"/ostrel/stage/3/name", {OscArgument::fromString("")}}, wholeState) >= 0);

        const qsizetype told = surface.received.size();
        surface.send(OscTestPeer::message("/ostrel/stage/2/name", "s", {QString(33, 'x')}), oscPort(*hub));
        QVERIFY(surface.waitForError(told).contains("at most 32 characters"));
        surface.send(OscTestPeer::message("/ostrel/stage/2/name", "i", {7}), oscPort(*hub));
        QVERIFY(surface.waitForError(told + 1).contains("name takes one string"));
        surface.send(OscTestPeer::message("/ostrel/stage/*/name", "s", {"All"}), oscPort(*hub));
        QVERIFY(surface.waitForError(told + 2).contains("channels are 1 to 4"));
        QCOMPARE(hub->core().channelName(0, 2), QString::fromUtf8("Kick In ⚡"));
        QCOMPARE(settingLines(amplifier), QByteArray());
    }

    // The amplifier's "X" comes first, the echo after it.
    void echoWaitsForTheAmplifier() {
        SimOptions options = loopbackEmulatorOptions();
        options.ackDelayMs = 600;
        AmplifierServer amplifier(options);
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        OscTestPeer subscriber;
        subscriber.send(OscTestPeer::message("/ostrel/subscribe", ""), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.received.size(), wholeState, 10000);
        const int gain = amplifier.state().channels[0].gain == 20 ? 21 : 20;
        QElapsedTimer sent;
        sent.start();
        subscriber.send(OscTestPeer::message("/ostrel/stage/1/gain", "i", {gain}), oscPort(*hub));
        QVERIFY(subscriber.waitFor(intMessage("/ostrel/stage/1/gain", gain), 33) >= 0);
        QVERIFY2(sent.elapsed() >= 600, qPrintable(QString::number(sent.elapsed())));
    }

    // The amplifier answers "X" but keeps its settings: the sender, subscribed, gets /notapplied with what it asked
    // and the real value as the setting's feedback.
    void changeNotAppliedIsTold() {
        SimOptions options = loopbackEmulatorOptions();
        options.keepSettings = true;
        AmplifierServer amplifier(options);
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        OscTestPeer sender;
        sender.send(OscTestPeer::message("/ostrel/subscribe", ""), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(sender.received.size(), wholeState, 10000);
        const int kept = amplifier.state().channels[0].gain;
        const int asked = kept == 20 ? 21 : 20;
        sender.send(OscTestPeer::message("/ostrel/stage/1/gain", "i", {asked}), oscPort(*hub));
        QVERIFY(sender.waitFor(intMessage("/ostrel/stage/1/gain/notapplied", asked), 33) >= 0);
        QVERIFY(sender.waitFor(intMessage("/ostrel/stage/1/gain", kept), 33) >= 0);
        QCOMPARE(amplifier.state().channels[0].gain, kept);
        QCOMPARE(hub->core().settings(0)->state.channels[0].gain, kept);
    }

    void getAndLink() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        OscTestPeer surface;
        surface.send(OscTestPeer::message("/ostrel/1/get", "f", {1.0}), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(surface.received.size(), wholeState, 10000);
        QCOMPARE(surface.received.front(), (OscMessage{"/ostrel/stage/link", {OscArgument::fromString("up")}}));
        QVERIFY(surface.received.contains(intMessage("/ostrel/stage/4/gain", amplifier.state().channels[3].gain)));
        // With the link up there is nothing to retry, and the sender is told so.
        OscTestPeer button;
        button.send(OscTestPeer::message("/ostrel/stage/retry", "i", {1}), oscPort(*hub));
        QVERIFY(button.waitForError().contains("nothing to retry"));

        OscTestPeer subscriber;
        subscriber.send(OscTestPeer::message("/ostrel/subscribe", ""), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.received.size(), wholeState, 10000);
        amplifier.close();
        QVERIFY(subscriber.waitFor({"/ostrel/stage/link", {OscArgument::fromString("down")}}, 33) >= 0);
        surface.received.clear();
        surface.send(OscTestPeer::message("/ostrel/stage/link", ""), oscPort(*hub));
        QVERIFY(surface.waitFor({"/ostrel/stage/link", {OscArgument::fromString("down")}}) >= 0);
        // A change while the link is down is refused by the core, and the sender is told.
        surface.send(OscTestPeer::message("/ostrel/stage/1/gain", "i", {5}), oscPort(*hub));
        QVERIFY(!surface.waitForError().isEmpty());
        // "Retry now" while it is down makes the hub try at once.
        const qsizetype asked = m_log.filter("trying again now, as asked").size();
        surface.send(OscTestPeer::message("/ostrel/stage/retry", "i", {1}), oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(m_log.filter("trying again now, as asked").size(), asked + 1, 10000);
    }

    void leaseEndsUnlessRenewed_data() {
        QTest::addColumn<int>("leaseMs");
        QTest::newRow("shortened") << 600;
        QTest::newRow("production 10 s") << 10'000;
    }
    void leaseEndsUnlessRenewed() {
        QFETCH(int, leaseMs);
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier, {.leaseMs = leaseMs});
        QVERIFY(hub);
        OscTestPeer once;
        OscTestPeer renewing;
        const QByteArray subscribe = OscTestPeer::message("/ostrel/subscribe", "");
        once.send(subscribe, oscPort(*hub));
        QElapsedTimer lease;
        lease.start();
        QTRY_COMPARE_WITH_TIMEOUT(once.received.size(), wholeState, 10000);
        // Both are on this host, which has had the whole state: the second subscriber gets the changes only.
        renewing.send(subscribe, oscPort(*hub));
        QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QStringLiteral("only changes follow")).isEmpty(), 10000);

        // Within the lease, a change reaches both.
        OscTestPeer surface;
        surface.send(
            OscTestPeer::message("/ostrel/stage/1/gain", "i", {amplifier.state().channels[0].gain == 3 ? 4 : 3}),
            oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(once.received.size(), wholeState + 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(renewing.received.size(), 2, 10000);

        while (lease.elapsed() < leaseMs + 300) {
            renewing.send(subscribe, oscPort(*hub));
            QTest::qWait(qMin(leaseMs / 3, 1000));
        }
        const int gain = amplifier.state().channels[0].gain == 50 ? 51 : 50;
        surface.send(OscTestPeer::message("/ostrel/stage/1/gain", "i", {gain}), oscPort(*hub));
        QVERIFY(renewing.waitFor(intMessage("/ostrel/stage/1/gain", gain), 2) >= 0);
        QTest::qWait(300);
        QCOMPARE(once.received.size(), wholeState + 2);
        // A renewal is no new subscription: no copy of the whole state.
        QCOMPARE(renewing.received.size(), 2 + 2);
    }

    // A renewal that arrived within the lease renews it, however late the hub reads it (here the hub's event loop is
    // held past the lease's end, as a long turn would hold it); one that comes after the lease's end is a new
    // subscription, with the whole state again.
    void renewalThatArrivedInTimeRenews_data() {
        QTest::addColumn<bool>("inTime");
        QTest::addColumn<int>("subscriptions");
        QTest::newRow("in time, read after the lease's end") << true << 1;
        QTest::newRow("after the lease's end") << false << 2;
    }
    void renewalThatArrivedInTimeRenews() {
        QFETCH(bool, inTime);
        QFETCH(int, subscriptions);
        constexpr int leaseMs = 2000;
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier, {.leaseMs = leaseMs});
        QVERIFY(hub);
        OscTestPeer subscriber;
        const QByteArray subscribe = OscTestPeer::message("/ostrel/subscribe", "");
        const auto wholeStates = [&subscriber] {
            return std::count_if(subscriber.received.cbegin(), subscriber.received.cend(),
                                 [](const OscMessage& message) { return message.address == "/ostrel/stage/links"; });
        };
        // Started before the hub can read the subscription: its lease ends no sooner than leaseMs from here.
        QElapsedTimer lease;
        lease.start();
        subscriber.send(subscribe, oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.received.size(), wholeState, 10000);
        if (inTime) {
            subscriber.send(subscribe, oscPort(*hub));
            if (lease.elapsed() >= leaseMs)
                QSKIP("the whole state took longer than the lease; the renewal was not sent in time");
            // The hub runs on this thread: held here, it reads the renewal only after the lease's end.
            QThread::msleep(leaseMs);
        } else {
            QTest::qWait(leaseMs + 500);
            subscriber.send(subscribe, oscPort(*hub));
        }
        // A change sent after the renewal reaches the subscriber once the hub has read both.
        OscTestPeer surface;
        const int gain = amplifier.state().channels[0].gain == 20 ? 21 : 20;
        surface.send(OscTestPeer::message("/ostrel/stage/1/gain", "i", {gain}), oscPort(*hub));
        QVERIFY(subscriber.waitFor(intMessage("/ostrel/stage/1/gain", gain), wholeState) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(wholeStates(), subscriptions, 10000);
        QCOMPARE(m_log.filter(QStringLiteral("127.0.0.1:%1 subscribes").arg(subscriber.port())).size(), subscriptions);
    }

    // The messages read with a subscription are all taken before its whole state goes out: a burst of subscriptions
    // (and the renewals behind them) is read at once, never one whole state at a time.
    void wholeStateWaitsForWhatCameWithIt() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        OscTestPeer surface;
        surface.send(OscTestPeer::bundle({{"/ostrel/subscribe", "", {}}, {"/ostrel/stage/1/volume", "i", {3}}}),
                     oscPort(*hub));
        QTRY_COMPARE_WITH_TIMEOUT(surface.received.size(), wholeState + 1, 10000);
        QCOMPARE(surface.received.first().address, QByteArray("/ostrel/error"));
    }

    // SIGTERM reaches the hub as a descriptor that is ready (its signalfd; here one end of a socket pair): a stop that
    // comes while subscriptions wait to be read is taken in the same turn, and none of their whole states goes out.
    void stopWhileSubscriptionsWaitSendsNoWholeState() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const auto closePair = qScopeGuard([&pair] {
            ::close(pair[0]);
            ::close(pair[1]);
        });
        QSocketNotifier stopSignal(pair[0], QSocketNotifier::Read);
        connect(&stopSignal, &QSocketNotifier::activated, this, [&] {
            stopSignal.setEnabled(false);
            hub->stop();
        });
        QSignalSpy finished(hub.get(), &HubProgram::finished);
        OscTestPeer subscriber;
        subscriber.send(OscTestPeer::message("/ostrel/subscribe", ""), oscPort(*hub));
        QCOMPARE(::write(pair[1], "T", 1), 1);
        QVERIFY(finished.wait(10000));
        // The subscription was read before the stop, in the same turn.
        QCOMPARE(m_log.filter(QStringLiteral("127.0.0.1:%1 subscribes").arg(subscriber.port())).size(), 1);
        QTest::qWait(200);
        QCOMPARE(subscriber.received.size(), 0);
    }

    // 10,000 changes as fast as the socket takes them: the hub answers at once afterwards, and the amplifier gets no
    // more than one request in flight and the queue's places, plus one for every "X" that freed a place meanwhile.
    void floodStaysWithinTheQueue() {
        SimOptions options = loopbackEmulatorOptions();
        options.ackDelayMs = 400;
        AmplifierServer amplifier(options);
        QVERIFY(amplifier.listen());
        const int queueLimit = 8;
        const auto hub = startHub(amplifier, {.queueLimit = queueLimit, .replyTimeout = 3000});
        QVERIFY(hub);
        amplifier.clearReceived();
        OscTestPeer flood;
        QElapsedTimer elapsed;
        elapsed.start();
        // Twelve settings in turn, more than the queue holds: changes to one setting would take each other's place.
        const char* rows[] = {"gain", "limit", "limiter"};
        for (int i = 0; i < 10'000; ++i) {
            const QString address = QStringLiteral("/ostrel/stage/%1/%2").arg(1 + i % 4).arg(rows[i / 4 % 3]);
            flood.send(OscTestPeer::message(address.toUtf8().constData(), "i", {i % 2}), oscPort(*hub));
            if (i % 100 == 99)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        const qint64 floodMs = elapsed.elapsed();
        QVERIFY(flood.waitForError().contains("full"));

        // Responsive: a query is answered while the queue drains.
        OscTestPeer surface;
        QElapsedTimer answer;
        answer.start();
        surface.send(OscTestPeer::message("/ostrel/stage/link", ""), oscPort(*hub));
        QVERIFY(surface.waitFor({"/ostrel/stage/link", {OscArgument::fromString("up")}}, 0, 5000) >= 0);
        qInfo("flood of 10,000 sent in %lld ms; a query answered %lld ms after it", floodMs, answer.elapsed());

        const qint64 sentMs = elapsed.elapsed();
        const int bound = 1 + queueLimit + int(sentMs / options.ackDelayMs) + 1;
        QTest::qWait(int(options.ackDelayMs) * (queueLimit + 2));
        const int lines = int(settingLines(amplifier).count('\n'));
        QVERIFY2(lines >= 1 && lines <= bound,
                 qPrintable(QStringLiteral("%1 lines, at most %2").arg(lines).arg(bound)));
        // The refusals told and logged stay within their budget a second; the rest are counted in a line of their own.
        const qsizetype told = m_log.filter(QStringLiteral("refused")).size();
        const qint64 budget = RepeatBudget::defaultPerWindow * (elapsed.elapsed() / 1000 + 2);
        QVERIFY2(told >= 1 && told <= budget, qPrintable(QStringLiteral("%1 refusals logged").arg(told)));
        QVERIFY2(flood.received.size() <= budget, qPrintable(QStringLiteral("%1 errors").arg(flood.received.size())));
        QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QStringLiteral("more refusals to 127.0.0.1")).isEmpty(), 5000);
    }

    // A forged sender names ports of one host as reply ports and asks for the whole state again and again: the host
    // gets it once per lease, a few of its ports are subscribed, and the hub sends back less than it was sent. The
    // ports that were subscribed without the whole state still get every change.
    void wholeStateAnswersAreBoundedPerAddress() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);
        // The forger's own socket and eight other ports of the same host, each counting what the hub sends it.
        std::vector<std::unique_ptr<QUdpSocket>> ports;
        qint64 bytesOut = 0;
        int datagramsOut = 0;
        for (int i = 0; i < 9; ++i) {
            ports.push_back(std::make_unique<QUdpSocket>());
            QUdpSocket* port = ports.back().get();
            QVERIFY(port->bind(QHostAddress::LocalHost, 0));
            connect(port, &QUdpSocket::readyRead, this, [port, &bytesOut, &datagramsOut] {
                while (port->hasPendingDatagrams()) {
                    bytesOut += port->receiveDatagram().data().size();
                    ++datagramsOut;
                }
            });
        }
        QUdpSocket& forger = *ports.front();
        qint64 bytesIn = 0;
        const auto send = [&](const QByteArray& datagram) {
            forger.writeDatagram(datagram, QHostAddress::LocalHost, oscPort(*hub));
            bytesIn += datagram.size();
        };
        for (int round = 0; round < 25; ++round) {
            for (size_t i = 1; i < ports.size(); ++i)
                send(OscTestPeer::message("/ostrel/subscribe", "i", {ports[i]->localPort()}));
            send(OscTestPeer::message("/ostrel/stage/get", ""));
            QCoreApplication::processEvents();
        }
        // The first subscription's whole state, and the first get's, arrive; nothing more does.
        QTRY_COMPARE_WITH_TIMEOUT(datagramsOut, 2 * wholeState, 10000);
        QTest::qWait(500);
        QCOMPARE(datagramsOut, 2 * wholeState);
        const double ratio = double(bytesOut) / double(bytesIn);
        qInfo("%lld bytes in, %lld bytes out: %.2f", bytesIn, bytesOut, ratio);
        QVERIFY2(ratio < 1.0, qPrintable(QString::number(ratio)));
        QVERIFY(!m_log.filter(QStringLiteral("only changes follow")).isEmpty());
        QVERIFY(!m_log.filter(QStringLiteral("subscribers already")).isEmpty());

        // A change still reaches the host's subscribed ports, those without the whole state too: two messages each.
        const int before = datagramsOut;
        const int gain = amplifier.state().channels[0].gain == 20 ? 21 : 20;
        send(OscTestPeer::message("/ostrel/stage/1/gain", "i", {gain}));
        QTRY_COMPARE_WITH_TIMEOUT(datagramsOut - before, 2 * OscSubscriptions::defaultCapacityPerAddress, 10000);
    }

    void onlyAllowedSendersAreAnswered_data() {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<bool>("answered");
        QTest::newRow("another network") << "10.0.0.0/8" << false;
        QTest::newRow("this host") << "192.168.0.0/16,127.0.0.1" << true;
    }
    void onlyAllowedSendersAreAnswered() {
        QFETCH(QString, allowed);
        QFETCH(bool, answered);
        QList<QPair<QHostAddress, int>> networks;
        QString error;
        QVERIFY(parseAllowList(QStringLiteral("--osc-allow"), allowed, networks, error));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier, {.allowed = networks});
        QVERIFY(hub);
        amplifier.clearReceived();
        OscTestPeer surface;
        surface.send(OscTestPeer::message("/ostrel/stage/get", ""), oscPort(*hub));
        surface.send(OscTestPeer::message("/ostrel/stage/1/gain", "i", {23}), oscPort(*hub));
        if (answered) {
            QVERIFY(surface.waitFor({"/ostrel/stage/link", {OscArgument::fromString("up")}}) >= 0);
            QTRY_VERIFY_WITH_TIMEOUT(settingLines(amplifier).contains("g1=23"), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QStringLiteral("dropped: not in --osc-allow")).isEmpty(), 10000);
            QTest::qWait(300);
            QVERIFY(surface.received.isEmpty());
            QCOMPARE(settingLines(amplifier), QByteArray());
        }
    }

    void endToEndWithOscsendAndOscdump() {
        const QString oscsend = QStandardPaths::findExecutable(QStringLiteral("oscsend"));
        const QString oscdump = QStandardPaths::findExecutable(QStringLiteral("oscdump"));
        if (oscsend.isEmpty() || oscdump.isEmpty())
            QSKIP("oscsend and oscdump (Debian liblo-tools) are not installed; scripts/build-packages names them");
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier);
        QVERIFY(hub);

        // oscdump takes a port only (a host in its URL means multicast), so it listens on every address; it is only
        // ever sent to on 127.0.0.1, by the hub.
        quint16 dumpPort = 0;
        {
            QUdpSocket probe;
            QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
            dumpPort = probe.localPort();
        }
        QProcess dump;
        dump.start(oscdump, {"-L", QString::number(dumpPort)});
        QVERIFY(dump.waitForStarted(5000));
        const QString hubPort = QString::number(oscPort(*hub));
        auto send = [&](const QStringList& arguments) {
            QProcess process;
            process.start(oscsend, QStringList{"127.0.0.1", hubPort} + arguments);
            return process.waitForFinished(10000) && process.exitCode() == 0;
        };
        QTest::qWait(300); // oscdump binds after it starts
        QVERIFY(send({"/ostrel/subscribe", "i", QString::number(dumpPort)}));
        QByteArray dumped;
        QTRY_VERIFY_WITH_TIMEOUT((dumped += dump.readAllStandardOutput()).contains("/ostrel/stage/link s \"up\""),
                                 10000);
        QVERIFY(send({"/ostrel/stage/2/gain", "f", "12.4"}));
        QTRY_VERIFY_WITH_TIMEOUT((dumped += dump.readAllStandardOutput()).contains("/ostrel/stage/2/gain i 12"), 10000);
        QCOMPARE(amplifier.state().channels[1].gain, 12);
        dump.terminate();
        QVERIFY(dump.waitForFinished(5000));
    }

    // A cue saves and recalls scenes; phantom power changes only with --osc-allow-phantom and the scene's own flag,
    // and the outcome goes to the reply port.
    void scenesOverOsc_data() {
        QTest::addColumn<bool>("allowPhantom");
        QTest::addColumn<bool>("sceneFlag");
        // clang-format off
        QTest::newRow("without the option") << false << true;
        QTest::newRow("without the flag")   << true  << false;
        QTest::newRow("option and flag")    << true  << true;
        // clang-format on
    }
    void scenesOverOsc() {
        QFETCH(bool, allowPhantom);
        QFETCH(bool, sceneFlag);
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(amplifier, {.allowPhantom = allowPhantom});
        QVERIFY(hub);
        OscTestPeer cue;
        OscTestPeer answers;
        cue.send(OscTestPeer::message("/ostrel/reply", "i", {answers.port()}), oscPort(*hub));
        cue.send(OscTestPeer::message("/ostrel/scene/save", "s", {"Show"}), oscPort(*hub));
        QVERIFY(answers.waitFor({"/ostrel/scene/saved", {OscArgument::fromString("Show")}}) >= 0);
        QVERIFY(hub->scenes().scene("Show"));
        // One line says it, with who asked.
        const QStringList savedLines = m_log.filter("scene \"Show\" saved");
        QVERIFY2(savedLines.size() == 1 && savedLines.first().contains("by OSC 127.0.0.1:"),
                 qPrintable(m_log.join('\n')));
        if (sceneFlag)
            QCOMPARE(hub->scenes().setPhantom("Show", true), QString());
        const AmplifierState saved = amplifier.state();

        const ClientId other = hub->core().joinClient("test");
        QVERIFY(hub->core().submit(other, 0, {2, ChannelSetting::Gain, 3}).accepted());
        QVERIFY(
            hub->core().submit(other, 0, {1, ChannelSetting::Phantom, saved.channels[0].phantom ? 0 : 1}).accepted());
        QTRY_COMPARE_WITH_TIMEOUT(hub->core().settings(0)->state.channels[1].gain, 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(hub->core().settings(0)->state.channels[0].phantom, !saved.channels[0].phantom,
                                  10000);

        cue.send(OscTestPeer::message("/ostrel/scene/recall", "s", {"Show"}), oscPort(*hub));
        const bool phantom = allowPhantom && sceneFlag;
        QVERIFY(answers.waitFor({"/ostrel/scene/recalled",
                                 {OscArgument::fromString("Show"), OscArgument::fromInt(phantom ? 2 : 1),
                                  OscArgument::fromInt(0), OscArgument::fromInt(phantom ? 0 : 1)}}) >= 0);
        QCOMPARE(amplifier.state().channels[1].gain, saved.channels[1].gain);
        QCOMPARE(amplifier.state().channels[0].phantom,
                 phantom ? saved.channels[0].phantom : !saved.channels[0].phantom);

        cue.send(OscTestPeer::message("/ostrel/scene/recall", "s", {"Nope"}), oscPort(*hub));
        QCOMPARE(answers.waitForError(), "no scene is named \"Nope\"");
    }
};

OSTREL_EPOLL_TEST_MAIN(TestOscFront)
#include "tst_oscfront.moc"
