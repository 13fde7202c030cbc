#include "ChangeJournal.h"
#include "FakeUpstreamLink.h"
#include "HubCore.h"
#include "SceneRecall.h"
#include "SettingsReply.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Short intervals; the rules are the same as with the program's.
HubTimings quickTimings() {
    HubTimings timings;
    timings.replyTimeout = 150;
    timings.poll = 200;
    timings.firstRetry = 100;
    timings.maxRetry = 400;
    timings.connectTimeout = 150;
    timings.deliveryPoll = 5;
    timings.updateIdle = 100;
    timings.stopTimeout = 1000;
    return timings;
}

AmplifierState stateWithGain(int channel, int gain) {
    AmplifierState state;
    state.channels[channel - 1].gain = gain;
    return state;
}

QByteArray reply(const AmplifierState& state, QByteArray filler = "abc", GroupLeads leads = zeroGroupLeads) {
    return buildSettingsReply(state, {filler, leads});
}

SettingCommand gain(int channel, int value) {
    return {channel, ChannelSetting::Gain, value};
}

// Waits until the link has sent something and tells whether it was exactly the expected bytes.
bool waitForSent(FakeUpstreamLink* link, const QByteArray& expected) {
    if (!QTest::qWaitFor([link] { return !link->sent.isEmpty(); }, 5000))
        return false;
    return link->takeSent() == expected;
}

// One core with fake links, the amplifiers named "a", "b", ...
struct Rig {
    explicit Rig(int amplifiers = 1, int queueLimit = HubConfig::defaultQueueLimit, HubTimings timings = quickTimings())
        : core(
              config(amplifiers, queueLimit, timings),
              [this](QObject* parent) {
                  auto* link = new FakeUpstreamLink(parent);
                  links << link;
                  return link;
              },
              log) {
        log.setWriting(false);
        QObject::connect(&log, &HubLog::line, [this](HubLog::Level, const QString& text) { logLines << text; });
        QObject::connect(&core, &HubCore::requestEnded, [this](quint64, const RequestEnd& end) { ends << end; });
        QObject::connect(&core, &HubCore::settingsChanged,
                         [this](quint64, int amplifier, const AmplifierSettings& settings, RequestId cause, ClientId) {
                             changes << Change{amplifier, settings, cause};
                         });
        QObject::connect(&core, &HubCore::linkStatusChanged, [this](quint64, int amplifier, const LinkStatus& status) {
            statuses << qMakePair(amplifier, status);
        });
        QObject::connect(&core, &HubCore::settingsChanged, [this](quint64 sequence) { sequences << sequence; });
        QObject::connect(&core, &HubCore::linkStatusChanged, [this](quint64 sequence) { sequences << sequence; });
        QObject::connect(&core, &HubCore::requestEnded, [this](quint64 sequence) { sequences << sequence; });
    }

    static HubConfig config(int amplifiers, int queueLimit, HubTimings timings) {
        HubConfig config;
        for (int i = 0; i < amplifiers; ++i)
            config.amplifiers << AmplifierAddress{QString(QChar('a' + i)), QStringLiteral("127.0.0.1"),
                                                  quint16(10001 + i)};
        config.queueLimit = queueLimit;
        config.timings = timings;
        return config;
    }

    // Starts the core and brings amplifier 0 up with the given settings.
    void bringUp(const AmplifierState& state = {}) {
        core.start();
        for (FakeUpstreamLink* link : links) {
            link->accept();
            QCOMPARE(link->takeSent(), QByteArray("dump\r\n"));
            link->deliver(reply(state));
        }
        QCOMPARE(core.status(0).state, LinkState::Up);
    }

    // The amplifier answers the command in flight, then the read that follows it.
    void confirm(FakeUpstreamLink* link, const AmplifierState& after) {
        link->deliver("X");
        QCOMPARE(link->takeSent(), QByteArray("dump\r\n"));
        link->deliver(reply(after));
    }

    struct Change {
        int amplifier;
        AmplifierSettings settings;
        RequestId cause;
    };

    HubLog log;
    QList<FakeUpstreamLink*> links;
    HubCore core;
    QList<RequestEnd> ends;
    QList<Change> changes;
    QList<QPair<int, LinkStatus>> statuses;
    QList<quint64> sequences;
    QStringList logLines;
};

} // namespace

Q_DECLARE_METATYPE(SettingCommand)
Q_DECLARE_METATYPE(HistoryEntry)
Q_DECLARE_METATYPE(ChannelLinks)
Q_DECLARE_METATYPE(Refusal)

// The core without sockets: requests in, events out, a fake amplifier link underneath.
class TestHubCore : public QObject {
    Q_OBJECT

private slots:
    void connectsAndReadsTheSettingsFirst() {
        Rig rig(2);
        QCOMPARE(rig.core.status(0).state, LinkState::Connecting);
        rig.core.start();
        QCOMPARE(rig.links.size(), 2);
        QCOMPARE(rig.links[1]->openHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(rig.links[1]->openPort, quint16(10002));
        QVERIFY(rig.links[0]->sent.isEmpty());

        const ClientId client = rig.core.joinClient("test");
        QCOMPARE(rig.core.submit(client, 0, gain(1, 5)).refusal, Refusal::LinkDown);

        rig.links[0]->accept();
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("dump\r\n"));
        QCOMPARE(rig.core.status(0).state, LinkState::Connecting);
        // The reply may come in pieces.
        const QByteArray settings = reply(stateWithGain(3, 40), "x!z", {'Q', '0', '7', '#'});
        rig.links[0]->deliver(settings.left(10));
        QVERIFY(rig.changes.isEmpty());
        rig.links[0]->deliver(settings.mid(10));
        QCOMPARE(rig.core.status(0).state, LinkState::Up);
        QCOMPARE(rig.core.status(1).state, LinkState::Connecting);
        QCOMPARE(rig.changes.size(), 1);
        QCOMPARE(rig.changes[0].settings.reply, settings);
        QCOMPARE(rig.changes[0].settings.state, stateWithGain(3, 40));
        QCOMPARE(rig.changes[0].cause, noRequest);
        QCOMPARE(rig.core.settings(0)->reply, settings);
        // Every event has the next number.
        for (int i = 0; i < rig.sequences.size(); ++i)
            QCOMPARE(rig.sequences[i], quint64(i + 1));
        QCOMPARE(rig.core.sequence(), quint64(rig.sequences.size()));
    }

    void sendsEachSettingAsTheWindowDoes_data() {
        QTest::addColumn<SettingCommand>("command");
        QTest::addColumn<QByteArray>("line");
        // clang-format off
        QTest::newRow("gain")       << SettingCommand{2, ChannelSetting::Gain,    66} << QByteArray("g2=66\r\n");
        QTest::newRow("gain zero")  << SettingCommand{1, ChannelSetting::Gain,     0} << QByteArray("g1=0\r\n");
        QTest::newRow("limit")      << SettingCommand{4, ChannelSetting::Limit,   18} << QByteArray("l4=18\r\n");
        QTest::newRow("limiter on") << SettingCommand{3, ChannelSetting::Limiter,  1} << QByteArray("l3=on\r\n");
        QTest::newRow("phantom")    << SettingCommand{1, ChannelSetting::Phantom,  1} << QByteArray("ph1=on\r\n");
        QTest::newRow("pad off")    << SettingCommand{2, ChannelSetting::Pad,      0} << QByteArray("p2=off\r\n");
        QTest::newRow("filter")     << SettingCommand{4, ChannelSetting::Filter,   1} << QByteArray("f4=on\r\n");
        // clang-format on
    }
    void sendsEachSettingAsTheWindowDoes() {
        QFETCH(SettingCommand, command);
        QFETCH(QByteArray, line);
        Rig rig;
        rig.bringUp();
        const ClientId client = rig.core.joinClient("test");
        QVERIFY(rig.core.submit(client, 0, command).accepted());
        QCOMPARE(rig.links[0]->takeSent(), line);
        AmplifierState after;
        applySettingCommand(after, command);
        rig.confirm(rig.links[0], after);
        QCOMPARE(rig.core.settings(0)->state, after);
    }

    // The "X" confirms the request in flight, the others' view follows at once, and the settings are read again
    // before the next request goes out.
    void confirmsOneRequestAtATimeInOrder() {
        Rig rig;
        const QByteArray firstReply = reply({}, "q#q", {'A', 'B', 'C', 'D'});
        rig.core.start();
        rig.links[0]->accept();
        rig.links[0]->deliver(firstReply);
        rig.links[0]->takeSent();
        rig.changes.clear();
        const ClientId alice = rig.core.joinClient("alice");
        const ClientId bob = rig.core.joinClient("bob");
        const Submission first = rig.core.submit(alice, 0, gain(1, 10));
        const Submission second = rig.core.submit(bob, 0, gain(2, 20));
        const Submission third = rig.core.submit(alice, 0, gain(1, 11));
        QVERIFY(first.accepted() && second.accepted() && third.accepted());
        QVERIFY(first.request != second.request && second.request != third.request);
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g1=10\r\n"));
        QVERIFY(rig.ends.isEmpty());

        rig.links[0]->deliver("X");
        QCOMPARE(rig.ends.size(), 1);
        QCOMPARE(rig.ends[0].request, first.request);
        QCOMPARE(rig.ends[0].client, alice);
        QCOMPARE(rig.ends[0].outcome, Outcome::Confirmed);
        QCOMPARE(rig.changes.size(), 1);
        QCOMPARE(rig.changes[0].cause, first.request);
        QCOMPARE(rig.changes[0].settings.state, stateWithGain(1, 10));
        // The pushed reply keeps the characters of the amplifier's last reply that carry no setting.
        QCOMPARE(rig.changes[0].settings.reply, reply(stateWithGain(1, 10), "q#q", {'A', 'B', 'C', 'D'}));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("dump\r\n"));
        rig.links[0]->deliver(reply(stateWithGain(1, 10), "zzz"));
        QCOMPARE(rig.changes.size(), 1); // same settings, other filler: no change

        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=20\r\n"));
        AmplifierState both = stateWithGain(1, 10);
        both.channels[1].gain = 20;
        rig.confirm(rig.links[0], both);
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g1=11\r\n"));
        both.channels[0].gain = 11;
        rig.confirm(rig.links[0], both);
        QCOMPARE(rig.ends.size(), 3);
        QCOMPARE(rig.ends[1].request, second.request);
        QCOMPARE(rig.ends[2].request, third.request);
        QVERIFY(rig.links[0]->sent.isEmpty());
    }

    // A read after an "X" that finds other settings than the "X" implied reports them, without a cause.
    void readAfterConfirmationCorrectsTheSettings() {
        Rig rig;
        rig.bringUp();
        rig.changes.clear();
        const ClientId client = rig.core.joinClient("test");
        rig.core.submit(client, 0, gain(1, 10));
        rig.links[0]->takeSent();
        rig.confirm(rig.links[0], stateWithGain(1, 9));
        QCOMPARE(rig.changes.size(), 2);
        QCOMPARE(rig.changes[1].cause, noRequest);
        QCOMPARE(rig.core.settings(0)->state, stateWithGain(1, 9));
    }

    // The read after an "X" is compared with what was asked: a change the amplifier did not hold is reported after
    // the real settings, once, while the request itself stays confirmed for its requester.
    void readAfterConfirmationChecksTheChange_data() {
        QTest::addColumn<SettingCommand>("asked");
        QTest::addColumn<QByteArray>("holds"); // what the read after the "X" shows, as setting commands on the start
        QTest::addColumn<int>("actual");       // reported as held instead; -1: no report

        // The amplifier starts with gain 5 on channel 1.
        // clang-format off
        QTest::newRow("applied")            << SettingCommand{1, ChannelSetting::Gain,    10} << QByteArray("g1=10")        << -1;
        QTest::newRow("kept the old value") << SettingCommand{1, ChannelSetting::Gain,    10} << QByteArray("")             << 5;
        QTest::newRow("another value")      << SettingCommand{1, ChannelSetting::Gain,    10} << QByteArray("g1=9")         << 9;
        QTest::newRow("applied, and more")  << SettingCommand{1, ChannelSetting::Gain,    10} << QByteArray("g1=10 g2=3")   << -1;
        QTest::newRow("other channel")      << SettingCommand{2, ChannelSetting::Gain,    10} << QByteArray("g1=10")        << 0;
        QTest::newRow("switch kept off")    << SettingCommand{3, ChannelSetting::Phantom,  1} << QByteArray("")             << 0;
        QTest::newRow("what it held")       << SettingCommand{1, ChannelSetting::Gain,     5} << QByteArray("")             << -1;
        // clang-format on
    }
    void readAfterConfirmationChecksTheChange() {
        QFETCH(SettingCommand, asked);
        QFETCH(QByteArray, holds);
        QFETCH(int, actual);
        Rig rig;
        rig.bringUp(stateWithGain(1, 5));
        AmplifierState after = stateWithGain(1, 5);
        for (const QByteArray& word : holds.split(' ')) {
            if (!word.isEmpty())
                applySettingCommand(after, parseDeviceCommand(word + "\r\n").setting);
        }
        QList<QPair<quint64, NotApplied>> reports;
        QObject::connect(&rig.core, &HubCore::changeNotApplied, [&reports](quint64 sequence, const NotApplied& report) {
            reports << qMakePair(sequence, report);
        });
        const ClientId client = rig.core.joinClient("client 127.0.0.1:40000");
        const Submission submission = rig.core.submit(client, 0, asked);
        QVERIFY(submission.accepted());
        rig.links[0]->takeSent();
        rig.sequences.clear();
        rig.confirm(rig.links[0], after);

        QCOMPARE(rig.ends.size(), 1);
        QCOMPARE(rig.ends[0].outcome, Outcome::Confirmed);
        QCOMPARE(rig.core.settings(0)->state, after);
        const QStringList logged = rig.logLines.filter(QStringLiteral("acknowledged but not applied"));
        if (actual < 0) {
            QVERIFY(reports.isEmpty());
            QVERIFY(logged.isEmpty());
            return;
        }
        QCOMPARE(reports.size(), 1);
        const NotApplied& report = reports[0].second;
        QCOMPARE(report.request, submission.request);
        QCOMPARE(report.client, client);
        QCOMPARE(report.amplifier, 0);
        QCOMPARE(report.command, asked);
        QCOMPARE(report.actual, actual);
        // Raised last, after the real settings went out.
        QCOMPARE(reports[0].first, rig.sequences.back() + 1);
        QCOMPARE(rig.changes.back().settings.state, after);
        QCOMPARE(rig.changes.back().cause, noRequest);
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged[0].startsWith(QStringLiteral("a (127.0.0.1:10001): %1 from client 127.0.0.1:40000: "
                                                     "acknowledged but not applied; the amplifier holds ")
                                          .arg(describeSettingCommand(asked))),
                 qPrintable(logged[0]));
        // The next read finds nothing new to report.
        rig.links[0]->takeSent();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.links[0]->sent.isEmpty(), 5000);
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("dump\r\n"));
        rig.links[0]->deliver(reply(after));
        QCOMPARE(reports.size(), 1);
    }

    // The log names who asked for each change: the client, even when it has left before the amplifier answered, or
    // the origin a front gave for one of its senders.
    void logNamesWhoAsked() {
        Rig rig;
        rig.bringUp();
        const ClientId client = rig.core.joinClient("client 127.0.0.1:40000");
        const ClientId front = rig.core.joinClient("OSC front");
        QVERIFY(rig.core.submit(client, 0, gain(1, 10)).accepted());
        QVERIFY(rig.core.submit(front, 0, gain(2, 20), "OSC 127.0.0.1:9000").accepted());
        rig.core.leaveClient(client);
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g1=10\r\n"));
        rig.confirm(rig.links[0], stateWithGain(1, 10));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=20\r\n"));
        rig.links[0]->deliver("X");
        QVERIFY2(
            rig.logLines.contains("a (127.0.0.1:10001): gain of channel 1 = 10 from client 127.0.0.1:40000: confirmed"),
            qPrintable(rig.logLines.join('\n')));
        QVERIFY2(
            rig.logLines.contains("a (127.0.0.1:10001): gain of channel 2 = 20 from OSC 127.0.0.1:9000: confirmed"),
            qPrintable(rig.logLines.join('\n')));
    }

    // Who caused the settings a front shows: the requester without its port, the amplifier itself for what a read
    // found, nobody for the first read of a link (it shows what the amplifier holds, not a change).
    void changedByNamesWhoCausedTheSettings() {
        Rig rig;
        rig.bringUp(stateWithGain(1, 5));
        QCOMPARE(rig.core.changedBy(0), std::nullopt);
        const ClientId client = rig.core.joinClient("protocol client 127.0.0.1:40000");
        const ClientId front = rig.core.joinClient("OSC front");
        QVERIFY(rig.core.submit(client, 0, gain(1, 10)).accepted());
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g1=10\r\n"));
        rig.links[0]->deliver("X");
        QCOMPARE(rig.changes.size(), 2);
        QCOMPARE(rig.core.changedBy(0), QStringLiteral("protocol client 127.0.0.1"));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("dump\r\n"));
        rig.links[0]->deliver(reply(stateWithGain(1, 10)));
        QVERIFY(rig.core.submit(front, 0, gain(2, 20), "OSC [::1]:9000").accepted());
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=20\r\n"));
        rig.links[0]->deliver("X");
        QCOMPARE(rig.core.changedBy(0), QStringLiteral("OSC [::1]"));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("dump\r\n"));
        AmplifierState atTheAmplifier = stateWithGain(1, 10);
        atTheAmplifier.channels[1].gain = 20;
        atTheAmplifier.channels[3].pad = true;
        rig.links[0]->deliver(reply(atTheAmplifier));
        QCOMPARE(rig.changes.size(), 4);
        QCOMPARE(rig.core.changedBy(0), amplifierItselfText);

        // A new link's first read changes nothing anyone did.
        rig.links[0]->drop("gone");
        QTRY_VERIFY(rig.links[0]->isAttempting());
        rig.links[0]->accept();
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("dump\r\n"));
        rig.links[0]->deliver(reply(stateWithGain(4, 1)));
        QCOMPARE(rig.changes.size(), 5);
        QCOMPARE(rig.core.changedBy(0), std::nullopt);
    }

    // Only the groups 1-2, 3-4 and all four link, a channel in one group at most; every change is told once.
    void channelLinksAreCheckedAndTold_data() {
        QTest::addColumn<ChannelLinks>("links");
        QTest::addColumn<QString>("problem");
        // clang-format off
        QTest::newRow("none")             << ChannelLinks{}                       << QString();
        QTest::newRow("pairs")            << ChannelLinks{{3, 4}, {1, 2}}         << QString();
        QTest::newRow("all four")         << ChannelLinks{{1, 2, 3, 4}}           << QString();
        QTest::newRow("middle pair")      << ChannelLinks{{2, 3}}                 << "channels link as [1, 2], [3, 4] or [1, 2, 3, 4]";
        QTest::newRow("descending")       << ChannelLinks{{2, 1}}                 << "channels link as [1, 2], [3, 4] or [1, 2, 3, 4]";
        QTest::newRow("one channel")      << ChannelLinks{{1}}                    << "channels link as [1, 2], [3, 4] or [1, 2, 3, 4]";
        QTest::newRow("channel twice")    << ChannelLinks{{1, 2}, {1, 2, 3, 4}}   << "channel 1 is in two groups";
        QTest::newRow("pair twice")       << ChannelLinks{{3, 4}, {3, 4}}         << "channel 3 is in two groups";
        // clang-format on
    }
    void channelLinksAreCheckedAndTold() {
        QFETCH(ChannelLinks, links);
        QFETCH(QString, problem);
        Rig rig;
        QVERIFY(rig.core.setLinks(0, {{1, 2}}).isEmpty());
        QSignalSpy told(&rig.core, &HubCore::channelLinksChanged);
        QCOMPARE(rig.core.setLinks(0, links), problem);
        const ChannelLinks expected = problem.isEmpty() ? sortedChannelLinks(links) : ChannelLinks{{1, 2}};
        QCOMPARE(rig.core.links(0), expected);
        const int changes = expected == ChannelLinks{{1, 2}} ? 0 : 1;
        QCOMPARE(told.size(), changes);
        QCOMPARE(rig.core.setLinks(0, links), problem);
        QCOMPARE(told.size(), changes);
        QCOMPARE(rig.core.setLinks(1, {}), QStringLiteral("no such amplifier"));
    }

    // A channel's name: at most 32 characters (code points, not bytes), no control character; empty clears it. A
    // refused name leaves the one before; each change is told once and logged with who named it.
    void channelNamesAreCheckedAndTold_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem");
        const QString longest = QString(32, QChar(u'é')); // 64 bytes of UTF-8, 32 characters
        const QString emoji = QString::fromUcs4(U"🥁"); // two UTF-16 units, one character
        // clang-format off
        QTest::newRow("plain")             << "Kick In"                      << QString();
        QTest::newRow("32 characters")     << longest                        << QString();
        QTest::newRow("32 outside BMP")    << emoji.repeated(32)             << QString();
        QTest::newRow("33 characters")     << longest + "e"                  << "a channel's name is at most 32 characters";
        QTest::newRow("33 outside BMP")    << emoji.repeated(33)             << "a channel's name is at most 32 characters";
        QTest::newRow("line feed")         << "Kick\nIn"                     << "a channel's name holds no control characters";
        QTest::newRow("escape")            << "Kick\x1b[2J"                  << "a channel's name holds no control characters";
        QTest::newRow("delete")            << "Kick\x7f"                     << "a channel's name holds no control characters";
        QTest::newRow("C1 control")        << QString("Kick") + QChar(0x85)  << "a channel's name holds no control characters";
        QTest::newRow("half a pair")       << QString("Kick") + QChar(0xd800) << "a channel's name is valid Unicode text";
        QTest::newRow("empty clears")      << ""                             << QString();
        // clang-format on
    }
    void channelNamesAreCheckedAndTold() {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        Rig rig(2);
        QVERIFY(rig.core.setChannelName(0, 2, "Snare", "test").isEmpty());
        QSignalSpy told(&rig.core, &HubCore::channelNameChanged);
        QCOMPARE(rig.core.setChannelName(0, 2, name, "web 127.0.0.1"), problem);
        const QString expected = problem.isEmpty() ? name : QStringLiteral("Snare");
        QCOMPARE(rig.core.channelName(0, 2), expected);
        QCOMPARE(rig.core.channelName(1, 2), QString());
        QCOMPARE(told.size(), problem.isEmpty() ? 1 : 0);
        if (problem.isEmpty()) {
            QCOMPARE(told.first().at(1).toInt(), 0);
            QCOMPARE(told.first().at(2).toInt(), 2);
            QCOMPARE(told.first().at(3).toString(), name);
            const QString logged = name.isEmpty() ? "a (127.0.0.1:10001): channel 2 (Snare) unnamed by web 127.0.0.1"
                                                  : QString("a (127.0.0.1:10001): channel 2 named \"%1\" by web "
                                                            "127.0.0.1")
                                                        .arg(name);
            QVERIFY2(rig.logLines.contains(logged), qPrintable(rig.logLines.join('\n')));
        }
        // The same name again changes nothing and tells nothing.
        QCOMPARE(rig.core.setChannelName(0, 2, name, "web 127.0.0.1"), problem);
        QCOMPARE(told.size(), problem.isEmpty() ? 1 : 0);
        QCOMPARE(rig.core.setChannelName(0, 5, "x", "test"), QStringLiteral("no such channel"));
        QCOMPARE(rig.core.setChannelName(2, 1, "x", "test"), QStringLiteral("no such amplifier"));
    }

    // The log names a named channel by its name too, and a removed amplifier added back under its name finds its
    // names again.
    void namedChannelsInTheLogAndAcrossAReload() {
        Rig rig;
        rig.bringUp();
        QVERIFY(rig.core.setChannelName(0, 2, "Kick In", "test").isEmpty());
        const ClientId client = rig.core.joinClient("client 127.0.0.1:40000");
        QVERIFY(rig.core.submit(client, 0, gain(2, 20)).accepted());
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=20\r\n"));
        rig.links[0]->deliver("X");
        QVERIFY2(rig.logLines.contains(
                     "a (127.0.0.1:10001): gain of channel 2 (Kick In) = 20 from client 127.0.0.1:40000: confirmed"),
                 qPrintable(rig.logLines.join('\n')));
        rig.core.removeAmplifier(0);
        QCOMPARE(rig.core.channelName(0, 2), QString());
        const int back = rig.core.addAmplifier({"a", "127.0.0.1", 10005});
        QCOMPARE(rig.core.channelName(back, 2), QStringLiteral("Kick In"));
    }

    // Each confirmed change that changed a setting is one entry: the value before and after, the channel's name
    // then, who asked without the port, the scene a recall made it from; a change to the value held is none. The
    // journal keeps the newest up to its limit, and an undo sends the value before to that one channel.
    void historyRecordsConfirmedChangesAndUndoes() {
        Rig rig;
        ChangeJournal journal(rig.core, 2);
        QSignalSpy recorded(&journal, &ChangeJournal::recorded);
        rig.bringUp(stateWithGain(2, 30));
        QVERIFY(rig.core.setLinks(0, {{1, 2}}).isEmpty());
        QVERIFY(rig.core.setChannelName(0, 2, "Kick In", "test").isEmpty());
        const ClientId client = rig.core.joinClient("web 127.0.0.1:40000");
        QVERIFY(rig.core.submit(client, 0, gain(2, 36)).accepted());
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=36\r\n"));
        rig.confirm(rig.links[0], stateWithGain(2, 36));
        QCOMPARE(recorded.size(), 1);
        HistoryEntry entry = recorded.last().at(0).value<HistoryEntry>();
        QCOMPARE(entry.seq, quint64(1));
        QCOMPARE(entry.amplifier, QStringLiteral("a"));
        QCOMPARE(entry.channel, 2);
        QCOMPARE(entry.channelName, QStringLiteral("Kick In"));
        QCOMPARE(entry.setting, ChannelSetting::Gain);
        QCOMPARE(entry.before, 30);
        QCOMPARE(entry.after, 36);
        QCOMPARE(entry.who, QStringLiteral("web 127.0.0.1"));
        QCOMPARE(entry.scene, QString());

        // The value the amplifier held already: confirmed, but nothing changed and nothing is recorded.
        QVERIFY(rig.core.submit(client, 0, gain(2, 36)).accepted());
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=36\r\n"));
        rig.confirm(rig.links[0], stateWithGain(2, 36));
        QCOMPARE(recorded.size(), 1);

        AmplifierState padded = stateWithGain(2, 36);
        padded.channels[0].pad = true;
        QVERIFY(rig.core.submit(client, 0, {1, ChannelSetting::Pad, 1}, recallOrigin("Act 1", "OSC 10.0.0.9:9000"))
                    .accepted());
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("p1=on\r\n"));
        rig.confirm(rig.links[0], padded);
        QCOMPARE(recorded.size(), 2);
        entry = recorded.last().at(0).value<HistoryEntry>();
        QCOMPARE(entry.seq, quint64(2));
        QCOMPARE(entry.scene, QStringLiteral("Act 1"));
        QCOMPARE(entry.who, QStringLiteral("OSC 10.0.0.9"));
        QCOMPARE(entry.before, 0);
        QCOMPARE(entry.after, 1);

        // The undo goes to channel 2 alone, though it is linked with channel 1.
        const ChangeJournal::Undo undo = journal.undo(client, 1);
        QVERIFY(undo.submission.accepted());
        QCOMPARE(undo.command, gain(2, 30));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=30\r\n"));
        AmplifierState undone = padded;
        undone.channels[1].gain = 30;
        rig.confirm(rig.links[0], undone);
        QCOMPARE(recorded.size(), 3);
        QCOMPARE(recorded.last().at(0).value<HistoryEntry>().after, 30);
        // Bounded: the oldest went, and what is gone cannot be undone.
        QCOMPARE(journal.history().size(), 2);
        QCOMPARE(journal.history().after(0, 10).first().seq, quint64(2));
        QCOMPARE(journal.undo(client, 1).submission.reason, QStringLiteral("the history holds no change 1"));
        QCOMPARE(journal.history().after(2, 10).size(), 1);
    }

    // A front that follows links sends a change to every channel of the group, one request each; submit() keeps to
    // the channel named, as the amplifier-protocol front needs.
    void changeToALinkedChannelGoesToItsGroup() {
        Rig rig;
        rig.bringUp();
        QVERIFY(rig.core.setLinks(0, {{1, 2}}).isEmpty());
        const ClientId client = rig.core.joinClient("web 127.0.0.1:5000");
        const QList<HubCore::ChannelSubmission> sent = rig.core.submitLinked(client, 0, {2}, ChannelSetting::Gain, 40);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].command, gain(1, 40));
        QCOMPARE(sent[1].command, gain(2, 40));
        QVERIFY(sent[0].submission.accepted() && sent[1].submission.accepted());
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g1=40\r\n"));
        rig.confirm(rig.links[0], stateWithGain(1, 40));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=40\r\n"));
        AmplifierState both = stateWithGain(1, 40);
        both.channels[1].gain = 40;
        rig.confirm(rig.links[0], both);

        // Channels named together with their groups go once each.
        QCOMPARE(rig.core.submitLinked(client, 0, {1, 2, 3}, ChannelSetting::Pad, 1).size(), 3);
        QVERIFY(QTest::qWaitFor([&rig] { return rig.links[0]->sent.size() == 1; }));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("p1=on\r\n"));
        rig.confirm(rig.links[0], both);
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("p2=on\r\n"));
        rig.confirm(rig.links[0], both);
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("p3=on\r\n"));
        rig.confirm(rig.links[0], both);

        QVERIFY(rig.core.submit(client, 0, gain(2, 41)).accepted());
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=41\r\n"));
        rig.links[0]->deliver("X");
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("dump\r\n"));
        rig.links[0]->deliver(reply(both));
        QVERIFY(rig.links[0]->sent.isEmpty());
    }

    // A step goes from the value the amplifier is about to hold: the change waiting, else the one in flight, else the
    // confirmed settings; it stays within the level's range and replaces the waiting change like any other.
    void stepsFromWhatTheAmplifierWillHold() {
        Rig rig;
        const ClientId client = rig.core.joinClient("encoder");
        QCOMPARE(rig.core.submitStep(client, 0, 2, ChannelSetting::Gain, 3).refusal, Refusal::SettingsUnknown);
        AmplifierState start = stateWithGain(2, 60);
        start.channels[0].limit = 1;
        rig.bringUp(start);
        QVERIFY(rig.core.submitStep(client, 0, 2, ChannelSetting::Gain, 3).accepted());
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=63\r\n"));
        QVERIFY(rig.core.submitStep(client, 0, 2, ChannelSetting::Gain, 5).accepted());   // from 63 in flight
        QVERIFY(rig.core.submitStep(client, 0, 2, ChannelSetting::Gain, -10).accepted()); // from 66 waiting
        QVERIFY(rig.core.submitStep(client, 0, 1, ChannelSetting::Limit, -3).accepted()); // from 1 confirmed
        rig.confirm(rig.links[0], stateWithGain(2, 63));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=56\r\n"));
        rig.confirm(rig.links[0], stateWithGain(2, 56));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("l1=0\r\n"));
        QTRY_COMPARE(rig.ends.size(), 3);

        QCOMPARE(rig.core.submitStep(client, 0, 1, ChannelSetting::Limiter, 1).refusal, Refusal::NotValid);
        QCOMPARE(rig.core.submitStep(client, 0, 5, ChannelSetting::Gain, 1).refusal, Refusal::NotValid);
        QCOMPARE(rig.core.submitStep(client, 3, 1, ChannelSetting::Gain, 1).refusal, Refusal::UnknownAmplifier);
        QCOMPARE(refusalText(Refusal::SettingsUnknown), QStringLiteral("the amplifier's settings are not known yet"));

        // Linked channels step each from its own value.
        rig.links[0]->deliver("X");
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("dump\r\n"));
        AmplifierState apart = stateWithGain(2, 56);
        apart.channels[0].gain = 10;
        rig.links[0]->deliver(reply(apart));
        QVERIFY(rig.core.setLinks(0, {{1, 2}}).isEmpty());
        const QList<HubCore::ChannelSubmission> sent = rig.core.stepLinked(client, 0, {2}, ChannelSetting::Gain, 2);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].command, gain(1, 12));
        QCOMPARE(sent[1].command, gain(2, 58));
    }

    // The "X" carries no identity: one that comes after the timeout must not confirm the next command.
    void lateAcknowledgementIsNotPairedWithTheNextCommand() {
        Rig rig;
        rig.bringUp();
        const ClientId client = rig.core.joinClient("test");
        const Submission first = rig.core.submit(client, 0, gain(1, 10));
        const Submission second = rig.core.submit(client, 0, gain(1, 20));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g1=10\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.ends.size(), 1, 5000);
        QCOMPARE(rig.ends[0].request, first.request);
        QCOMPARE(rig.ends[0].outcome, Outcome::Unanswered);
        QVERIFY(rig.ends[0].reason.contains("no \"X\""));
        // Before anything else: the settings, not the next command.
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("dump\r\n"));
        rig.links[0]->deliver("X"); // the late one
        QCOMPARE(rig.ends.size(), 1);
        QVERIFY(rig.links[0]->sent.isEmpty());
        rig.links[0]->deliver(reply(stateWithGain(1, 10)));
        QCOMPARE(rig.core.settings(0)->state, stateWithGain(1, 10));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g1=20\r\n"));
        rig.confirm(rig.links[0], stateWithGain(1, 20));
        QCOMPARE(rig.ends.size(), 2);
        QCOMPARE(rig.ends[1].request, second.request);
        QCOMPARE(rig.ends[1].outcome, Outcome::Confirmed);
        QVERIFY(rig.logLines.join(QChar(10)).contains("gain of channel 1 = 10 from test: unanswered"));
    }

    void refusesWhatCannotBeSent_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<SettingCommand>("command");
        QTest::addColumn<Refusal>("refusal");
        // clang-format off
        QTest::newRow("channel 0")        << "up"       << SettingCommand{0, ChannelSetting::Gain,     1} << Refusal::NotValid;
        QTest::newRow("channel 5")        << "up"       << SettingCommand{5, ChannelSetting::Pad,      1} << Refusal::NotValid;
        QTest::newRow("gain 67")          << "up"       << SettingCommand{1, ChannelSetting::Gain,    67} << Refusal::NotValid;
        QTest::newRow("limit 19")         << "up"       << SettingCommand{1, ChannelSetting::Limit,   19} << Refusal::NotValid;
        QTest::newRow("negative gain")    << "up"       << SettingCommand{1, ChannelSetting::Gain,    -1} << Refusal::NotValid;
        QTest::newRow("phantom 2")        << "up"       << SettingCommand{1, ChannelSetting::Phantom,  2} << Refusal::NotValid;
        QTest::newRow("unknown amp")      << "amp 7"    << SettingCommand{1, ChannelSetting::Gain,     1} << Refusal::UnknownAmplifier;
        QTest::newRow("unknown client")   << "stranger" << SettingCommand{1, ChannelSetting::Gain,     1} << Refusal::UnknownClient;
        QTest::newRow("client left")      << "left"     << SettingCommand{1, ChannelSetting::Gain,     1} << Refusal::UnknownClient;
        QTest::newRow("not connected")    << "down"     << SettingCommand{1, ChannelSetting::Gain,     1} << Refusal::LinkDown;
        QTest::newRow("queue full")       << "full"     << SettingCommand{1, ChannelSetting::Gain,     1} << Refusal::QueueFull;
        QTest::newRow("share full")       << "share"    << SettingCommand{1, ChannelSetting::Gain,     1} << Refusal::ShareFull;
        QTest::newRow("updating")         << "update"   << SettingCommand{1, ChannelSetting::Gain,     1} << Refusal::Updating;
        QTest::newRow("stopping")         << "stopping" << SettingCommand{1, ChannelSetting::Gain,     1} << Refusal::Stopping;
        // clang-format on
    }
    void refusesWhatCannotBeSent() {
        QFETCH(QString, situation);
        QFETCH(SettingCommand, command);
        QFETCH(Refusal, refusal);
        Rig rig(1, 4);
        ClientId client = rig.core.joinClient("test");
        int amplifier = 0;
        if (situation != "down")
            rig.bringUp();
        if (situation == "amp 7")
            amplifier = 7;
        if (situation == "stranger")
            client = 999;
        if (situation == "left")
            rig.core.leaveClient(client);
        if (situation == "full" || situation == "share") {
            // Four places; with two clients each may hold two. Each waiting change is to a setting of its own (a
            // second change to a waiting setting would take its place, not another).
            const ClientId other = rig.core.joinClient("other");
            QVERIFY(rig.core.submit(other, 0, gain(1, 1)).accepted()); // in flight, holds no place
            for (int i = 0; i < 2; ++i)
                QVERIFY(rig.core.submit(other, 0, gain(2 + i, 2)).accepted());
            if (situation == "share") {
                client = other;
            } else {
                for (int i = 0; i < 2; ++i)
                    QVERIFY(rig.core.submit(client, 0, SettingCommand{1 + i, ChannelSetting::Limit, 2}).accepted());
                client = rig.core.joinClient("third"); // a fresh client finds the queue full, not its share
            }
        }
        if (situation == "update")
            QCOMPARE(rig.core.beginUpdate(client, 0), Refusal::None);
        if (situation == "stopping") {
            const ClientId other = rig.core.joinClient("other");
            rig.core.submit(other, 0, gain(1, 1));
            rig.core.stop();
        }
        const QByteArray sentBefore = rig.links.isEmpty() ? QByteArray() : rig.links[0]->sent.join();
        const int endsBefore = rig.ends.size();
        const Submission submission = rig.core.submit(client, amplifier, command);
        QCOMPARE(submission.refusal, refusal);
        QVERIFY(!submission.reason.isEmpty());
        QCOMPARE(submission.request, noRequest);
        QCOMPARE(rig.ends.size(), endsBefore); // a refusal at once is not raised again
        if (!rig.links.isEmpty())
            QCOMPARE(rig.links[0]->sent.join(), sentBefore);
    }

    // A fader's burst: while one change to a setting waits, each newer one to that setting takes its place, from
    // whichever client. The amplifier gets the change in flight and the last value; every request ends once.
    void burstToOneSettingCostsFewWrites() {
        Rig rig;
        rig.bringUp();
        const ClientId clients[] = {rig.core.joinClient("fader"), rig.core.joinClient("desk")};
        constexpr int burst = 1000;
        QList<RequestId> asked;
        for (int i = 0; i < burst; ++i) {
            const Submission submission = rig.core.submit(clients[i % 2], 0, gain(3, i % 67));
            QVERIFY2(submission.accepted(), qPrintable(submission.reason));
            asked << submission.request;
        }
        const int last = (burst - 1) % 67;
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g3=0\r\n"));
        QCOMPARE(rig.core.longestQueue(0), 1);
        // The replaced requests end after submit() has returned, never inside it.
        QVERIFY(rig.ends.isEmpty());
        QTRY_COMPARE(rig.ends.size(), burst - 2);
        rig.confirm(rig.links[0], stateWithGain(3, 0));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g3=%1\r\n").replace("%1", QByteArray::number(last)));
        rig.confirm(rig.links[0], stateWithGain(3, last));
        QVERIFY(rig.links[0]->sent.isEmpty());
        QCOMPARE(rig.core.settings(0)->state, stateWithGain(3, last));

        QCOMPARE(rig.ends.size(), burst);
        QMap<RequestId, Outcome> outcomes;
        for (const RequestEnd& end : rig.ends) {
            QVERIFY2(!outcomes.contains(end.request), "a request ended twice");
            outcomes.insert(end.request, end.outcome);
            QCOMPARE(end.client, clients[asked.indexOf(end.request) % 2]);
        }
        QCOMPARE(QSet<RequestId>(outcomes.keyBegin(), outcomes.keyEnd()), QSet<RequestId>(asked.begin(), asked.end()));
        QCOMPARE(outcomes.value(asked.first()), Outcome::Confirmed);
        QCOMPARE(outcomes.value(asked.last()), Outcome::Confirmed);
        QCOMPARE(std::count(outcomes.begin(), outcomes.end(), Outcome::Superseded), burst - 2);
        QCOMPARE(rig.logLines.filter("superseded: replaced by a newer change").size(), burst - 2);
    }

    // A change that replaces a waiting one needs no free place in the queue, and counts against the client's share
    // only when the one it replaces was another client's.
    void replacingAChangeTakesNoNewPlace_data() {
        QTest::addColumn<int>("submitter"); // 0 and 1 hold two waiting changes each; 2 holds none
        QTest::addColumn<SettingCommand>("command");
        QTest::addColumn<Refusal>("refusal");
        // clang-format off
        QTest::newRow("own change, share full")     << 0 << gain(2, 40)                          << Refusal::None;
        QTest::newRow("other's change, share full") << 1 << gain(2, 40)                          << Refusal::ShareFull;
        QTest::newRow("other's change, room")       << 2 << gain(2, 40)                          << Refusal::None;
        QTest::newRow("new setting, queue full")    << 2 << gain(4, 40)                          << Refusal::QueueFull;
        QTest::newRow("same channel, other row")    << 0 << SettingCommand{2, ChannelSetting::Limit, 3} << Refusal::QueueFull;
        // clang-format on
    }
    void replacingAChangeTakesNoNewPlace() {
        QFETCH(int, submitter);
        QFETCH(SettingCommand, command);
        QFETCH(Refusal, refusal);
        Rig rig(1, 4);
        rig.bringUp();
        ClientId clients[] = {rig.core.joinClient("a"), rig.core.joinClient("b"), noClient};
        QVERIFY(rig.core.submit(clients[0], 0, gain(1, 1)).accepted()); // in flight
        QVERIFY(rig.core.submit(clients[0], 0, gain(2, 2)).accepted());
        QVERIFY(rig.core.submit(clients[0], 0, gain(3, 2)).accepted());
        QVERIFY(rig.core.submit(clients[1], 0, SettingCommand{1, ChannelSetting::Limit, 2}).accepted());
        QVERIFY(rig.core.submit(clients[1], 0, SettingCommand{3, ChannelSetting::Limit, 2}).accepted());
        clients[2] = rig.core.joinClient("c"); // the share is one place each now
        rig.links[0]->takeSent();
        const Submission submission = rig.core.submit(clients[submitter], 0, command);
        QCOMPARE(submission.refusal, refusal);
        if (refusal != Refusal::None)
            return;
        QTRY_COMPARE(rig.ends.size(), 1);
        QCOMPARE(rig.ends[0].outcome, Outcome::Superseded);
        QCOMPARE(rig.ends[0].client, clients[0]);
        QCOMPARE(rig.ends[0].command, gain(2, 2));
        // The newer value went to the older one's place: second in line, before channel 3's gain.
        rig.confirm(rig.links[0], stateWithGain(1, 1));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray("g2=40\r\n"));
        QCOMPARE(rig.ends.size(), 2);
        QCOMPARE(rig.ends[1].command, gain(1, 1));
        QCOMPARE(rig.ends[1].outcome, Outcome::Confirmed);
    }

    // The share is the queue divided among the clients of that amplifier; clients of the whole rack count for all.
    void fairShareFollowsTheClients() {
        Rig rig(2, 12);
        QCOMPARE(rig.core.shareOf(0), 12);
        rig.core.joinClient("one", 0);
        rig.core.joinClient("two", 0);
        const ClientId three = rig.core.joinClient("three", 1);
        QCOMPARE(rig.core.shareOf(0), 6);
        QCOMPARE(rig.core.shareOf(1), 12);
        const ClientId everywhere = rig.core.joinClient("web");
        QCOMPARE(rig.core.shareOf(0), 4);
        QCOMPARE(rig.core.shareOf(1), 6);
        rig.core.leaveClient(three);
        rig.core.leaveClient(everywhere);
        QCOMPARE(rig.core.shareOf(0), 6);
        for (int i = 0; i < 20; ++i)
            rig.core.joinClient("crowd", 0);
        QCOMPARE(rig.core.shareOf(0), 1);
    }

    // A poll proves the link alive; only a different setting counts as a change.
    void pollReportsOnlyRealChanges() {
        Rig rig;
        rig.bringUp(stateWithGain(2, 5));
        rig.changes.clear();
        QVERIFY(waitForSent(rig.links[0], "dump\r\n"));
        rig.links[0]->deliver(reply(stateWithGain(2, 5), "%%%", {'9', '9', '9', '9'}));
        QVERIFY(waitForSent(rig.links[0], "dump\r\n"));
        QVERIFY(rig.changes.isEmpty());
        rig.links[0]->deliver(reply(stateWithGain(2, 6)));
        QCOMPARE(rig.changes.size(), 1);
        QCOMPARE(rig.changes[0].cause, noRequest);
        QCOMPARE(rig.changes[0].settings.state, stateWithGain(2, 6));
        QVERIFY(!rig.logLines.join('\n').contains("dump"));
    }

    void lostLinkEndsEveryRequestAndRetriesWithGrowingPauses() {
        Rig rig;
        rig.bringUp();
        const ClientId client = rig.core.joinClient("test");
        const Submission inFlight = rig.core.submit(client, 0, gain(1, 1));
        const Submission waiting = rig.core.submit(client, 0, gain(1, 2));
        QElapsedTimer clock;
        clock.start();
        rig.links[0]->drop("the amplifier closed the connection");
        QCOMPARE(rig.core.status(0).state, LinkState::Down);
        QCOMPARE(rig.core.status(0).reason, QStringLiteral("the amplifier closed the connection"));
        QCOMPARE(rig.ends.size(), 2);
        QCOMPARE(rig.ends[0].request, inFlight.request);
        QCOMPARE(rig.ends[0].outcome, Outcome::Unanswered);
        QCOMPARE(rig.ends[1].request, waiting.request);
        QCOMPARE(rig.ends[1].outcome, Outcome::Refused);
        QCOMPARE(rig.ends[1].refusal, Refusal::LinkDown);
        // The settings stay readable while the link is down.
        QVERIFY(rig.core.settings(0).has_value());

        // Pauses of 100, 200, 400, 400 ms (Qt's timers may fire 5 % early): each attempt refused at once.
        QList<qint64> attempts;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const int before = rig.links[0]->openCount;
            QTRY_VERIFY_WITH_TIMEOUT(rig.links[0]->openCount > before, 5000);
            attempts << clock.restart();
            rig.links[0]->refuse("the amplifier closed the connection");
        }
        QVERIFY2(attempts[0] >= 90, qPrintable(QString::number(attempts[0])));
        QVERIFY2(attempts[1] >= 180, qPrintable(QString::number(attempts[1])));
        QVERIFY2(attempts[2] >= 360, qPrintable(QString::number(attempts[2])));
        QVERIFY2(attempts[3] >= 360 && attempts[3] < 800, qPrintable(QString::number(attempts[3])));
        // One line and one event for the state change, none per attempt.
        QCOMPARE(rig.logLines.filter("link down").size(), 1);
        QCOMPARE(std::count_if(rig.statuses.begin(), rig.statuses.end(),
                               [](const auto& entry) { return entry.second.state == LinkState::Down; }),
                 1);

        // Back up: the pause starts from the first again.
        QTRY_VERIFY_WITH_TIMEOUT(rig.links[0]->isAttempting(), 5000);
        rig.links[0]->accept();
        rig.links[0]->takeSent();
        rig.links[0]->deliver(reply({}));
        QCOMPARE(rig.core.status(0).state, LinkState::Up);
        clock.restart();
        rig.links[0]->drop("gone again");
        QTRY_VERIFY_WITH_TIMEOUT(rig.links[0]->isAttempting(), 5000);
        QVERIFY(clock.elapsed() < 400);
    }

    // "Never reached" and "lost" read differently, and each attempt's pause is told while the status stays.
    void linkTellsWhetherItWasEverUpAndEachPause() {
        Rig rig;
        QSignalSpy pauses(&rig.core, &HubCore::retryScheduled);
        rig.core.start();
        QCOMPARE(rig.core.retryInMs(0), -1);
        rig.links[0]->refuse("connection refused");
        QCOMPARE(rig.core.status(0).state, LinkState::Down);
        QVERIFY(!rig.core.status(0).reached);
        QCOMPARE(pauses.size(), 1);
        QCOMPARE(pauses[0][2].toInt(), 100);
        // Qt may let a coarse timer fire 5 % late, and says so in the time left.
        QVERIFY2(rig.core.retryInMs(0) > 0 && rig.core.retryInMs(0) <= 105,
                 qPrintable(QString::number(rig.core.retryInMs(0))));
        QTRY_VERIFY_WITH_TIMEOUT(rig.links[0]->isAttempting(), 5000);
        QCOMPARE(rig.core.retryInMs(0), -1);
        rig.links[0]->refuse("connection refused");
        QCOMPARE(pauses.size(), 2);
        QCOMPARE(pauses[1][2].toInt(), 200);
        QVERIFY(pauses[1][0].toULongLong() > pauses[0][0].toULongLong()); // an event with its own number

        QTRY_VERIFY_WITH_TIMEOUT(rig.links[0]->isAttempting(), 5000);
        rig.links[0]->accept();
        rig.links[0]->takeSent();
        rig.links[0]->deliver(reply({}));
        QVERIFY(rig.core.status(0).reached);
        rig.links[0]->drop("the amplifier closed the connection");
        QCOMPARE(rig.core.status(0).state, LinkState::Down);
        QVERIFY(rig.core.status(0).reached);
        QCOMPARE(rig.statuses.last().second.reached, true);
    }

    // "Retry now" makes the attempt at once while the link is down, and does nothing otherwise.
    void retryNowTriesAtOnce() {
        Rig rig;
        rig.core.start();
        QVERIFY(!rig.core.retryNow(0)); // connecting: an attempt is under way
        rig.links[0]->refuse("connection refused");
        const int attempts = rig.links[0]->openCount;
        QVERIFY(rig.core.retryNow(0));
        QCOMPARE(rig.links[0]->openCount, attempts + 1);
        QVERIFY(rig.links[0]->isAttempting());
        QCOMPARE(rig.core.retryInMs(0), -1);
        QVERIFY(!rig.core.retryNow(0)); // the attempt runs
        rig.links[0]->accept();
        rig.links[0]->takeSent();
        rig.links[0]->deliver(reply({}));
        QCOMPARE(rig.core.status(0).state, LinkState::Up);
        QVERIFY(!rig.core.retryNow(0));
        QVERIFY(!rig.core.retryNow(7));
        QVERIFY(rig.logLines.filter("trying again now, as asked").size() == 1);
    }

    // The program's pauses between attempts: 1, 2, 4, 8 s, then never more than 10 s.
    void retryPausesStopAtTenSeconds() {
        Rig rig(1, HubConfig::defaultQueueLimit, HubTimings{});
        QSignalSpy pauses(&rig.core, &HubCore::retryScheduled);
        rig.core.start();
        for (int attempt = 0; attempt < 5; ++attempt) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.links[0]->isAttempting(), 12000);
            rig.links[0]->refuse("connection refused");
        }
        QList<int> delays;
        for (const QList<QVariant>& pause : pauses)
            delays << pause[2].toInt();
        QCOMPARE(delays, (QList<int>{1000, 2000, 4000, 8000, 10000}));
        QVERIFY(rig.core.retryInMs(0) > 9000);
    }

    void silentAmplifierCountsAsLost_data() {
        QTest::addColumn<bool>("acceptsConnection");
        QTest::addColumn<QString>("reason");
        QTest::newRow("connect") << false << "no connection within 150 ms";
        QTest::newRow("settings") << true << "no settings reply within 150 ms";
    }
    void silentAmplifierCountsAsLost() {
        QFETCH(bool, acceptsConnection);
        QFETCH(QString, reason);
        Rig rig;
        rig.core.start();
        if (acceptsConnection)
            rig.links[0]->accept();
        QTRY_COMPARE_WITH_TIMEOUT(rig.core.status(0).state, LinkState::Down, 5000);
        QCOMPARE(rig.core.status(0).reason, reason);
        QVERIFY(rig.links[0]->closeCount > 0);
    }

    // The update waits for the request in flight, refuses what waits, passes the frames untouched, and reads the
    // settings once TCP has delivered every byte.
    void updatePassesThroughOnceTheLinkIsFree() {
        Rig rig;
        rig.bringUp();
        const ClientId sender = rig.core.joinClient("sender");
        const ClientId other = rig.core.joinClient("other");
        const Submission inFlight = rig.core.submit(other, 0, gain(1, 1));
        const Submission waiting = rig.core.submit(other, 0, gain(1, 2));
        rig.links[0]->takeSent();
        QCOMPARE(rig.core.beginUpdate(sender, 0), Refusal::None);
        QCOMPARE(rig.core.status(0).state, LinkState::Updating);
        QCOMPARE(rig.core.updatingClient(0), sender);
        QCOMPARE(rig.core.beginUpdate(other, 0), Refusal::Updating);
        QCOMPARE(rig.ends.size(), 1);
        QCOMPARE(rig.ends[0].request, waiting.request);
        QCOMPARE(rig.ends[0].refusal, Refusal::Updating);

        const QByteArray frames = QByteArray("Vaq Systems Kavri2 0102abc") + QByteArray(26, '\x01') + "\r\n";
        rig.core.passUpdate(sender, 0, frames.left(30));
        rig.core.passUpdate(other, 0, "g1=5\r\n"); // not the sender's: dropped
        QVERIFY(rig.links[0]->sent.isEmpty());
        rig.confirm(rig.links[0], stateWithGain(1, 1));
        QCOMPARE(rig.ends[1].request, inFlight.request);
        QCOMPARE(rig.links[0]->takeSent(), frames.left(30));
        rig.core.passUpdate(sender, 0, frames.mid(30));
        QCOMPARE(rig.links[0]->takeSent(), frames.mid(30));

        rig.links[0]->undelivered = 20;
        rig.core.endUpdate(sender, 0, true);
        QTest::qWait(50);
        QVERIFY(rig.links[0]->sent.isEmpty()); // not before the amplifier holds every byte
        QCOMPARE(rig.core.status(0).state, LinkState::Updating);
        rig.links[0]->undelivered = 0;
        QVERIFY(waitForSent(rig.links[0], "dump\r\n"));
        rig.links[0]->deliver(reply(stateWithGain(4, 4)));
        QCOMPARE(rig.core.status(0).state, LinkState::Up);
        QCOMPARE(rig.core.updatingClient(0), noClient);
        QCOMPARE(rig.core.settings(0)->state, stateWithGain(4, 4));
        QVERIFY(rig.core.submit(other, 0, gain(1, 3)).accepted());
    }

    // An update that ends without its end record: the amplifier ends it after a pause, and only then is it asked.
    void updateWithoutEndRecordWaitsForTheAmplifier() {
        Rig rig;
        rig.bringUp();
        const ClientId sender = rig.core.joinClient("sender");
        QCOMPARE(rig.core.beginUpdate(sender, 0), Refusal::None);
        rig.core.passUpdate(sender, 0, QByteArray(26, 'V'));
        QCOMPARE(rig.links[0]->takeSent(), QByteArray(26, 'V'));
        QElapsedTimer clock;
        clock.start();
        rig.core.endUpdate(sender, 0, false);
        QVERIFY(waitForSent(rig.links[0], "dump\r\n"));
        QVERIFY(clock.elapsed() >= 90);
    }

    void stopFinishesWorkInFlight() {
        Rig rig(2);
        rig.core.start();
        rig.links[0]->accept();
        rig.links[0]->takeSent();
        rig.links[0]->deliver(reply({}));
        const ClientId client = rig.core.joinClient("test");
        const Submission inFlight = rig.core.submit(client, 0, gain(1, 1));
        const Submission waiting = rig.core.submit(client, 0, gain(1, 2));
        QSignalSpy stopped(&rig.core, &HubCore::stopped);
        rig.core.stop();
        QCOMPARE(rig.ends.size(), 1);
        QCOMPARE(rig.ends[0].request, waiting.request);
        QCOMPARE(rig.ends[0].refusal, Refusal::Stopping);
        QCOMPARE(stopped.size(), 0);
        QVERIFY(!rig.links[1]->isAttempting()); // an attempt under way ends at once
        rig.links[0]->deliver("X");
        QCOMPARE(rig.ends[1].request, inFlight.request);
        QCOMPARE(rig.ends[1].outcome, Outcome::Confirmed);
        rig.links[0]->deliver(reply(stateWithGain(1, 1)));
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!rig.links[0]->isOpen());
        QCOMPARE(rig.core.status(0).state, LinkState::Down);
    }

    // The configuration read again: indices stay, a removed amplifier's waiting request is refused with the reason
    // and its request in flight still ends, a readdressed one gets a new link in its place, an added one the next
    // index; of an old link only the ends of its requests come out, and the untouched amplifier sees nothing at all.
    void rackChangesKeepIndicesAndEndEveryRequest() {
        Rig rig(3);
        rig.bringUp();
        QList<QPair<int, AmplifierChange>> rackChanges;
        QObject::connect(&rig.core, &HubCore::amplifierChanged,
                         [&rackChanges](quint64, int amplifier, AmplifierChange change) {
                             rackChanges << qMakePair(amplifier, change);
                         });
        const ClientId client = rig.core.joinClient("test");
        const Submission sentToB = rig.core.submit(client, 1, gain(1, 10));
        const Submission waitingForB = rig.core.submit(client, 1, gain(2, 20));
        const Submission sentToC = rig.core.submit(client, 2, gain(1, 30));
        const Submission waitingForC = rig.core.submit(client, 2, gain(2, 40));
        QVERIFY(sentToB.accepted() && waitingForB.accepted() && sentToC.accepted() && waitingForC.accepted());
        rig.links[1]->takeSent();
        rig.links[2]->takeSent();
        rig.statuses.clear();
        rig.changes.clear();

        rig.core.removeAmplifier(1);
        QCOMPARE(rig.ends.size(), 1);
        QCOMPARE(rig.ends[0].request, waitingForB.request);
        QCOMPARE(rig.ends[0].refusal, Refusal::Removed);
        QCOMPARE(rig.ends[0].reason, QString("the amplifier was removed from the configuration"));
        QVERIFY(rig.core.removed(1));
        QCOMPARE(rig.core.findAmplifier("b"), -1);
        QCOMPARE(rig.core.findAmplifier("2"), -1);
        QCOMPARE(rig.core.findAmplifier("3"), 2);
        QCOMPARE(rig.core.submit(client, 1, gain(1, 1)).refusal, Refusal::UnknownAmplifier);
        // The command in flight is seen to its end; the settings it confirmed are no longer anyone's.
        rig.links[1]->deliver("X");
        QCOMPARE(rig.ends[1].request, sentToB.request);
        QCOMPARE(rig.ends[1].outcome, Outcome::Confirmed);
        rig.links[1]->deliver(reply(stateWithGain(1, 10)));
        QVERIFY(!rig.links[1]->isOpen());

        rig.core.readdressAmplifier(2, {"c", "127.0.0.1", 10009});
        QCOMPARE(rig.ends.size(), 3);
        QCOMPARE(rig.ends[2].request, waitingForC.request);
        QCOMPARE(rig.ends[2].refusal, Refusal::Readdressed);
        QCOMPARE(rig.core.address(2).port, quint16(10009));
        QCOMPARE(rig.links.size(), 4);
        QCOMPARE(rig.links[3]->openPort, quint16(10009));
        rig.links[3]->accept();
        QCOMPARE(rig.links[3]->takeSent(), QByteArray("dump\r\n"));
        rig.links[3]->deliver(reply(stateWithGain(4, 4)));
        QCOMPARE(rig.core.status(2).state, LinkState::Up);
        rig.links[2]->deliver("X");
        QCOMPARE(rig.ends[3].request, sentToC.request);
        QCOMPARE(rig.ends[3].outcome, Outcome::Confirmed);
        rig.links[2]->deliver(reply(stateWithGain(1, 30)));
        QVERIFY(!rig.links[2]->isOpen());

        QCOMPARE(rig.core.addAmplifier({"d", "127.0.0.1", 10010}), 3);
        QCOMPARE(rig.core.findAmplifier("d"), 3);
        QCOMPARE(rig.core.findAmplifier("4"), 3);
        QCOMPARE(rig.links.size(), 5);
        QCOMPARE(rig.links[4]->openPort, quint16(10010));
        QVERIFY(rig.links[4]->isAttempting());

        const QList<QPair<int, AmplifierChange>> expected{
            {1, AmplifierChange::Removed}, {2, AmplifierChange::Readdressed}, {3, AmplifierChange::Added}};
        QCOMPARE(rackChanges, expected);
        QCOMPARE(rig.statuses.size(), 1);
        QCOMPARE(rig.statuses[0].first, 2);
        QCOMPARE(rig.changes.size(), 1);
        QCOMPARE(rig.changes[0].amplifier, 2);
        QCOMPARE(rig.changes[0].settings.state, stateWithGain(4, 4));
        QCOMPARE(rig.core.status(0).state, LinkState::Up);
        QVERIFY(rig.core.submit(client, 0, gain(1, 5)).accepted());

        // The hub still stops once every link, the old ones included, has ended.
        QSignalSpy stopped(&rig.core, &HubCore::stopped);
        rig.core.stop();
        rig.links[0]->deliver("X");
        rig.links[0]->deliver(reply(stateWithGain(1, 5)));
        QTRY_COMPARE(stopped.size(), 1);
    }

    void findsAmplifiersByNameOrNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        // clang-format off
        QTest::newRow("name")         << "b"  << 1;
        QTest::newRow("number")       << "3"  << 2;
        QTest::newRow("zero")         << "0"  << -1;
        QTest::newRow("beyond")       << "4"  << -1;
        QTest::newRow("leading zero") << "02" << -1;
        QTest::newRow("unknown")      << "x"  << -1;
        // clang-format on
    }
    void findsAmplifiersByNameOrNumber() {
        QFETCH(QString, text);
        QFETCH(int, index);
        Rig rig(3);
        QCOMPARE(rig.core.findAmplifier(text), index);
    }
};

QTEST_GUILESS_MAIN(TestHubCore)
#include "tst_hubcore.moc"
