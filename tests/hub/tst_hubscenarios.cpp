#include "AmplifierServer.h"
#include "ConnectionStorm.h"
#include "EpollTestMain.h"
#include "HubPeer.h"
#include "HubProgram.h"
#include "LoweredDescriptorLimit.h"
#include "PortHold.h"
#include "SettlingPeer.h"
#include "UpdateFixtures.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The hub's production reply timeout, and short polls and reconnect pauses so that a scenario takes seconds.
HubTimings scenarioTimings() {
    HubTimings timings;
    timings.firstRetry = 200;
    timings.maxRetry = 1000;
    return timings;
}

AmplifierState stateWithGain(int channel, int gain) {
    AmplifierState state;
    state.channels[channel - 1].gain = gain;
    return state;
}

// The resident memory of this process (the hub runs in it), in bytes.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

// What the emulator took from the hub, without the hub's own settings requests.
QByteArray withoutSettingsRequests(QByteArray received) {
    return received.replace("dump\r\n", "");
}

} // namespace

// The hub between clients and the emulator, over real sockets on 127.0.0.1: one row per situation the hub must get
// right. Each row gets a fresh emulator and hub.
class TestHubScenarios : public QObject {
    Q_OBJECT

    using Run = void (TestHubScenarios::*)();

    QTemporaryDir m_folder;
    SimOptions m_simOptions;
    std::unique_ptr<AmplifierServer> m_amplifier;
    std::unique_ptr<HubProgram> m_hub;
    QStringList m_log;

    // A fresh emulator's options, its files named after `tag`.
    void prepareAmplifier(const QString& tag) {
        QVERIFY(m_folder.isValid());
        m_log.clear();
        m_simOptions = SimOptions();
        m_simOptions.port = 0;
        m_simOptions.quiet = true;
        // Longer than the hub waits for a client's next update frame, so that a settings request sent when the
        // client's update has gone quiet would still reach the amplifier while it takes the update.
        m_simOptions.updateIdleMs = 1400;
        m_simOptions.stateFile = m_folder.filePath(QStringLiteral("%1.state").arg(tag));
        m_simOptions.updateOut = m_folder.filePath(QStringLiteral("%1.hex").arg(tag));
    }

    void startAmplifier() {
        m_amplifier = std::make_unique<AmplifierServer>(m_simOptions);
        QVERIFY(m_amplifier->listen());
        m_simOptions.port = m_amplifier->serverPort(); // a restart comes back on the same port
    }

    void startHub(int queueLimit, const ConnectionLimits& connections = {}, int webClients = 0) {
        HubOptions options;
        options.protocolClients = connections;
        options.amplifiers << AmplifierAddress{"stage", "127.0.0.1", m_amplifier->serverPort()};
        options.frontBase = 0;
        options.pollMs = 500;
        options.queueLimit = queueLimit;
        options.web.enabled = webClients > 0;
        options.web.port = 0;
        options.web.maxClients = webClients;
        m_hub = std::make_unique<HubProgram>(options, scenarioTimings());
        m_hub->log().setWriting(false);
        connect(&m_hub->log(), &HubLog::line, this, [this](HubLog::Level, const QString& line) { m_log << line; });
        QVERIFY(m_hub->start());
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Up, 10000);
    }

    quint16 port() const { return m_hub->protocolFront().port(0); }

    // A client connected and holding the current settings, as the window is after "Connect".
    std::unique_ptr<HubPeer> joined(int receiveBuffer = 0) {
        auto peer = std::make_unique<HubPeer>(receiveBuffer);
        if (!peer->connectTo(port()))
            return nullptr;
        peer->requestSettings();
        if (!peer->waitForSettingsBeyond(0))
            return nullptr;
        return peer;
    }

    // ---- The scenarios ----------------------------------------------------------------------------------------

    void twoClientsSeeEachOthersChanges() {
        auto alice = joined();
        auto bob = joined();
        QVERIFY(alice && bob);
        const int bobReplies = bob->settingsReplies;
        alice->sendSetting({1, ChannelSetting::Gain, 30});
        QVERIFY(alice->waitForAcks(1));
        QVERIFY(bob->waitForSettingsBeyond(bobReplies));
        QCOMPARE(bob->known(), stateWithGain(1, 30));
        QCOMPARE(alice->known(), stateWithGain(1, 30));
        QCOMPARE(m_amplifier->state(), stateWithGain(1, 30));
        // The requester gets its "X" and no push of its own change.
        QCOMPARE(alice->received.right(1), QByteArray("X"));

        const int aliceReplies = alice->settingsReplies;
        bob->sendSetting({2, ChannelSetting::Phantom, 1});
        QVERIFY(bob->waitForAcks(1));
        QVERIFY(alice->waitForSettingsBeyond(aliceReplies));
        AmplifierState both = stateWithGain(1, 30);
        both.channels[1].phantom = true;
        QCOMPARE(alice->known(), both);
        QCOMPARE(bob->known(), both);
        QCOMPARE(m_amplifier->state(), both);
        // Alice held her "X", so the push came twice and the second was read.
        QCOMPARE(alice->received.right(64).left(32), alice->received.right(32));
        QVERIFY(alice->received.right(32).startsWith('d'));
    }

    // A settings reply stops a waiting client's reply timer: a client that awaits its "X" gets another client's
    // change only after it, and then with its own change in it.
    void pushWaitsForTheClientsOwnAcknowledgement() {
        auto alice = joined();
        auto bob = joined();
        QVERIFY(alice && bob);
        bob->sendSetting({1, ChannelSetting::Gain, 5});
        QTRY_VERIFY_WITH_TIMEOUT(m_amplifier->received().contains("g1=5\r\n"), 5000);
        const qsizetype aliceBytes = alice->received.size();
        alice->sendSetting({2, ChannelSetting::Gain, 6}); // waits behind Bob's, whose "X" takes 300 ms
        QVERIFY(bob->waitForAcks(1));
        QVERIFY(alice->waitForAcks(1));
        QVERIFY(alice->waitForSettingsBeyond(1));
        QCOMPARE(alice->received.mid(aliceBytes, 1), QByteArray("X"));
        AmplifierState both = stateWithGain(1, 5);
        both.channels[1].gain = 6;
        QCOMPARE(alice->known(), both);
        QCOMPARE(m_amplifier->state(), both);
    }

    // The turn of the hub's loop that writes Alice's "X" runs on past the pause between two answers (the hub was
    // descheduled, or busy with other clients), with Bob's change owed to her behind it: a client on this same loop
    // still reads her "X" on its own, then the settings.
    void answersOfOneLongTurnStayApart() {
        auto alice = joined();
        auto bob = joined();
        QVERIFY(alice && bob);
        const SettingCommand alices{2, ChannelSetting::Gain, 6};
        connect(&m_hub->core(), &HubCore::requestEnded, this, [alices](quint64, const RequestEnd& end) {
            if (end.command == alices)
                QTest::qSleep(3 * FrontLimits{}.pauseMs);
        });
        bob->sendSetting({1, ChannelSetting::Gain, 5});
        QTRY_VERIFY_WITH_TIMEOUT(m_amplifier->received().contains("g1=5\r\n"), 5000);
        alice->sendSetting(alices); // waits behind Bob's, whose change then waits for her "X"
        QVERIFY2(alice->waitForAcks(1), qPrintable(alice->describe()));
        QVERIFY(alice->waitForSettingsBeyond(1));
        AmplifierState both = stateWithGain(1, 5);
        both.channels[1].gain = 6;
        QCOMPARE(alice->known(), both);
    }

    void lateJoinerGetsTheCurrentSettings() {
        auto alice = joined();
        QVERIFY(alice);
        alice->sendSetting({3, ChannelSetting::Limit, 12});
        QVERIFY(alice->waitForAcks(1));
        m_amplifier->clearReceived();
        auto late = joined();
        QVERIFY(late);
        AmplifierState expected;
        expected.channels[2].limit = 12;
        QCOMPARE(late->known(), expected);
        // The hub answered from what it holds.
        QCOMPARE(withoutSettingsRequests(m_amplifier->received()), QByteArray());
    }

    void restartedAmplifierClosesClientsAndComesBack() {
        auto alice = joined();
        QVERIFY(alice);
        alice->sendSetting({4, ChannelSetting::Gain, 44});
        QVERIFY(alice->waitForAcks(1));

        m_amplifier.reset();
        auto hold = std::make_unique<PortHold>(m_simOptions.port); // nothing else answers on its port meanwhile
        QVERIFY(hold->held());
        QTRY_VERIFY_WITH_TIMEOUT(alice->isClosed(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Down, 5000);
        // While it is down nobody gets in.
        HubPeer early;
        QVERIFY(!early.connectTo(port()) || !early.staysOpen());

        startAmplifier(); // its state file brings back the settings
        hold.reset();
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Up, 10000);
        auto again = joined();
        QVERIFY(again);
        QCOMPARE(again->known(), stateWithGain(4, 44));
        // One line when the link went down and one when the reason became "refused"; none per attempt.
        QVERIFY2(m_log.filter("link down").size() <= 2, qPrintable(m_log.filter("link down").join('\n')));
    }

    // The amplifier answers "X" after 2.5 s: the hub has given up on that command after 2 s and reads the settings
    // before it sends the next, so the late "X" never confirms the next command.
    void lateAcknowledgementIsNotTakenForTheNext() {
        auto alice = joined();
        QVERIFY(alice);
        alice->sendSetting({1, ChannelSetting::Gain, 10});
        alice->sendSetting({1, ChannelSetting::Gain, 20});
        QTRY_VERIFY_WITH_TIMEOUT(m_log.filter("gain of channel 1 = 20").size() == 1, 15000);
        QCOMPARE(m_log.filter("gain of channel 1 = 10").filter("unanswered").size(), 1);
        QCOMPARE(m_log.filter("gain of channel 1 = 20").filter("unanswered").size(), 1);
        QVERIFY(m_log.filter("ignored an \"X\"").size() >= 1);
        QCOMPARE(alice->acks, 0);
        QCOMPARE(m_amplifier->state(), stateWithGain(1, 20));
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().settings(0)->state, stateWithGain(1, 20), 10000);
    }

    // Queue of 4 and an amplifier that takes 300 ms per "X": of 20 commands sent at once, one goes out and four
    // wait; the rest get no "X" and never reach the amplifier.
    void fullQueueRefusesTheRest() {
        auto flood = joined();
        QVERIFY(flood);
        m_amplifier->clearReceived();
        // Twenty changes, each to a setting of its own: changes to one setting would take each other's place.
        QList<SettingCommand> commands;
        for (ChannelSetting setting : {ChannelSetting::Gain, ChannelSetting::Limit, ChannelSetting::Limiter,
                                       ChannelSetting::Pad, ChannelSetting::Filter}) {
            for (int channel = 1; channel <= 4; ++channel)
                commands << SettingCommand{channel, setting, 1};
        }
        QByteArray lines;
        for (const SettingCommand& command : commands)
            lines += settingLine(command);
        flood->send(lines);
        QVERIFY(flood->waitForAcks(5));
        QVERIFY(!flood->waitForAcks(6, 1000));
        QByteArray expected;
        for (int i = 0; i < 5; ++i)
            expected += settingLine(commands[i]);
        QCOMPARE(withoutSettingsRequests(m_amplifier->received()), expected);
        QCOMPARE(m_log.filter("not sent").size(), 1); // one line for the whole run of refusals
        // Once there is room again, the client is served.
        flood->sendSetting({2, ChannelSetting::Gain, 7});
        QVERIFY(flood->waitForAcks(6));
    }

    // Changes to one setting sent faster than the amplifier answers: the amplifier gets the first and the last, and
    // the client an "X" for each, since its protocol has no other answer for a command taken.
    void changesToOneSettingTakeEachOthersPlace() {
        auto fader = joined();
        QVERIFY(fader);
        auto other = joined();
        QVERIFY(other);
        m_amplifier->clearReceived();
        QByteArray lines;
        for (int value = 1; value <= 20; ++value)
            lines += settingLine({1, ChannelSetting::Gain, value});
        fader->send(lines);
        QVERIFY(fader->waitForAcks(20));
        QVERIFY(!fader->waitForAcks(21, 500));
        QCOMPARE(withoutSettingsRequests(m_amplifier->received()),
                 settingLine({1, ChannelSetting::Gain, 1}) + settingLine({1, ChannelSetting::Gain, 20}));
        QTRY_COMPARE(m_log.filter("superseded").size(), 18);
        // The other client follows the amplifier, which holds the last value.
        QTRY_COMPARE(other->known().channels[0].gain, 20);
        QCOMPARE(m_hub->core().settings(0)->state.channels[0].gain, 20);
    }

    // One client never reads while another changes 1,000 settings: every change completes, and the stalled client
    // is closed once it holds more than its bound.
    void stalledClientIsClosedAndOthersGoOn() {
        auto stalled = joined(1024);
        QVERIFY(stalled);
        stalled->stopReading();
        auto busy = joined();
        QVERIFY(busy);
        for (int i = 0; i < 1000; ++i) {
            busy->sendSetting({1 + i % 4, ChannelSetting::Gain, i % 67});
            QVERIFY2(busy->waitForAcks(i + 1), qPrintable(QStringLiteral("change %1").arg(i + 1)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_log.filter("does not read").size() == 1, 5000);
        QCOMPARE(m_hub->protocolFront().clientCount(0), 1);
        QCOMPARE(busy->known(), m_amplifier->state());
    }

    // Nothing but valid commands reaches the amplifier, whatever a client sends, in whatever pieces.
    void garbageNeverReachesTheAmplifier() {
        auto alice = joined();
        QVERIFY(alice);
        m_amplifier->clearReceived();
        const QByteArrayList garbage{"hello\r\n",
                                     "g5=1\r\n",
                                     "g1=67\r\n",
                                     "G1=1\r\n",
                                     "g1=01\r\n",
                                     "g1=1\n",
                                     "ph1=maybe\r\n",
                                     "dump\n",
                                     QByteArray(200, 'g') + "\r\n",
                                     QByteArray("\x00\xff\r\n", 4),
                                     "l1=on off\r\n",
                                     "\r\n"};
        for (const QByteArray& bytes : garbage)
            alice->send(bytes);
        // A valid line in three pieces still counts; a half line left at the end does not.
        alice->send("p2");
        QTest::qWait(50);
        alice->send("=o");
        QTest::qWait(50);
        alice->send("n\r\n");
        QVERIFY(alice->waitForAcks(1));
        alice->send("g3=4");
        QTest::qWait(300);
        QCOMPARE(withoutSettingsRequests(m_amplifier->received()), QByteArray("p2=on\r\n"));
        QCOMPARE(alice->acks, 1);
        QVERIFY(m_log.filter("dropped").size() >= garbage.size());
    }

    // An update from one client: the others are closed, the frames reach the emulator untouched, and clients are let
    // in again once every byte has arrived and the settings were read.
    void updatePassesThroughByteForByte() {
        auto sender = joined();
        auto other = joined();
        QVERIFY(sender && other);
        m_amplifier->clearReceived();
        QSignalSpy finished(m_amplifier.get(), &AmplifierServer::updateFinished);
        const QByteArray file = fixtures::updateFile(fixtures::dataRecords(2000) << ":00000001FF");
        sender->send(fixtures::framesOf(file));
        QTRY_VERIFY_WITH_TIMEOUT(other->isClosed(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        const QByteArray frames = fixtures::framesOf(file);
        QCOMPARE(m_amplifier->received().left(frames.size()), frames);
        QCOMPARE(withoutSettingsRequests(m_amplifier->received().mid(frames.size())), QByteArray());
        QFile written(m_simOptions.updateOut);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), file.mid(28)); // the record lines, byte for byte
        QVERIFY(!sender->isClosed());

        QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Up, 10000);
        auto back = joined();
        QVERIFY(back);
        const int backReplies = back->settingsReplies;
        sender->sendSetting({1, ChannelSetting::Filter, 1});
        QVERIFY(sender->waitForAcks(1));
        QVERIFY(back->waitForSettingsBeyond(backReplies));
        QVERIFY(back->known().channels[0].filter);
    }

    // An update that stops without its end record: the amplifier ends it after a pause of its own, so the hub reads
    // the settings and lets clients in again only after that pause, and nothing it sends meanwhile is taken for data.
    void updateWithoutEndRecordEndsAfterThePause() {
        auto sender = joined();
        auto other = joined();
        QVERIFY(sender && other);
        m_amplifier->clearReceived();
        QList<ReceivedUpdate> finished;
        connect(m_amplifier.get(), &AmplifierServer::updateFinished, this,
                [&](const ReceivedUpdate& update) { finished << update; });
        const QByteArray file = fixtures::updateFile(fixtures::dataRecords(300));
        sender->send(fixtures::framesOf(file));
        QTRY_VERIFY_WITH_TIMEOUT(other->isClosed(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        const ReceivedUpdate& update = finished.first();
        QCOMPARE(update.end, ReceivedUpdate::End::Idle);
        QCOMPARE(update.records.size(), 300);
        QCOMPARE(update.frames, 301);
        QCOMPARE(update.incompleteFrameBytes, 0);
        const QByteArray frames = fixtures::framesOf(file);
        QCOMPARE(m_amplifier->received().left(frames.size()), frames);
        QFile written(m_simOptions.updateOut);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), file.mid(28));

        QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Up, 10000);
        QCOMPARE(withoutSettingsRequests(m_amplifier->received().mid(frames.size())), QByteArray());
        QCOMPARE(m_log.filter("without its end record").size(), 1);
        QVERIFY2(m_log.filter("link down").isEmpty(), qPrintable(m_log.join('\n')));
        auto back = joined();
        QVERIFY(back);
        sender->sendSetting({2, ChannelSetting::Pad, 1});
        QVERIFY(sender->waitForAcks(1));
        QTRY_VERIFY_WITH_TIMEOUT(m_amplifier->state().channels[1].pad, 5000);
    }

    // 16 clients change random settings at random moments; afterwards every client knows what the amplifier holds.
    void clientsConvergeOnTheAmplifiersSettings() {
        constexpr int clientCount = 16;
        std::vector<std::unique_ptr<HubPeer>> peers;
        for (int i = 0; i < clientCount; ++i) {
            peers.push_back(joined());
            QVERIFY(peers.back());
        }
        QRandomGenerator random(20);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            HubPeer& peer = *peers[random.bounded(clientCount)];
            const auto setting = ChannelSetting(random.bounded(6));
            const int maximum = setting == ChannelSetting::Gain    ? AmplifierState::maxGain
                                : setting == ChannelSetting::Limit ? AmplifierState::maxLimit
                                                                   : 1;
            if (peer.awaiting() < 3)
                peer.sendSetting({1 + int(random.bounded(4)), setting, int(random.bounded(maximum + 1))});
            QTest::qWait(int(random.bounded(1, 40)));
        }
        for (const auto& peer : peers)
            QTRY_VERIFY2_WITH_TIMEOUT(peer->awaiting() == 0, qPrintable(peer->describe()), 10000);
        QTest::qWait(500);
        for (int i = 0; i < clientCount; ++i)
            QVERIFY2(peers[i]->known() == m_amplifier->state(), qPrintable(peers[i]->describe()));
        QCOMPARE(m_hub->core().settings(0)->state, m_amplifier->state());
    }

    struct Row {
        const char* name;
        int ackDelayMs;   // the emulator's "X" this late
        int piecePauseMs; // the emulator's pause between two writes
        int queueLimit;   // the hub's --queue
        Run run;
    };
    // clang-format off
    static constexpr Row rows[] = {
        {"two clients",       0,    10, 64, &TestHubScenarios::twoClientsSeeEachOthersChanges},
        {"push after own X",  300,  10, 64, &TestHubScenarios::pushWaitsForTheClientsOwnAcknowledgement},
        {"long turn after X", 300,  10, 64, &TestHubScenarios::answersOfOneLongTurnStayApart},
        {"late joiner",       0,    10, 64, &TestHubScenarios::lateJoinerGetsTheCurrentSettings},
        {"amplifier restart", 0,    10, 64, &TestHubScenarios::restartedAmplifierClosesClientsAndComesBack},
        {"late X",            2500, 10, 64, &TestHubScenarios::lateAcknowledgementIsNotTakenForTheNext},
        {"full queue",        300,  10,  4, &TestHubScenarios::fullQueueRefusesTheRest},
        {"one setting",       300,  10, 64, &TestHubScenarios::changesToOneSettingTakeEachOthersPlace},
        {"stalled client",    0,     5, 64, &TestHubScenarios::stalledClientIsClosedAndOthersGoOn},
        {"garbage",           0,    10, 64, &TestHubScenarios::garbageNeverReachesTheAmplifier},
        {"update",            0,    10, 64, &TestHubScenarios::updatePassesThroughByteForByte},
        {"update without end",0,    10, 64, &TestHubScenarios::updateWithoutEndRecordEndsAfterThePause},
        {"convergence",       0,    10, 64, &TestHubScenarios::clientsConvergeOnTheAmplifiersSettings},
    };
    // clang-format on

private slots:
    void scenarios_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(rows)); ++i)
            QTest::newRow(rows[i].name) << i;
    }
    void scenarios() {
        QFETCH(int, row);
        const Row& scenario = rows[row];
        prepareAmplifier(QString::number(row));
        m_simOptions.ackDelayMs = scenario.ackDelayMs;
        m_simOptions.piecePauseMs = scenario.piecePauseMs;
        startAmplifier();
        startHub(scenario.queueLimit);
        (this->*scenario.run)();
    }

    // Past its limits the front closes a connection at once and logs why; the connections it keeps are served, and
    // a place given back is taken again. Clients come from several loopback addresses.
    void connectionLimits_data() {
        QTest::addColumn<QString>("allow");       // the allow list; empty: any address
        QTest::addColumn<QStringList>("sources"); // each client's address, in the order they connect
        QTest::addColumn<QString>("kept");        // per client: k kept and served, c closed at once
        QTest::addColumn<QString>("reason");      // logged for the closed ones

        // A total of 3 and 2 per address in every row.
        // clang-format off
        QTest::newRow("per address") << "" << QStringList{"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2"} << "kkck" << "its address already holds 2 connections";
        QTest::newRow("total")       << "" << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"} << "kkkc" << "the front already holds 3 connections";
        QTest::newRow("allow list")  << "127.0.0.2,127.0.0.8/29" << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.9", "127.0.0.16"} << "ckkc" << "its address is not in the allow list";
        // clang-format on
    }
    void connectionLimits() {
        QFETCH(QString, allow);
        QFETCH(QStringList, sources);
        QFETCH(QString, kept);
        QFETCH(QString, reason);
        prepareAmplifier(QStringLiteral("limits"));
        startAmplifier();
        ConnectionLimits limits{3, 2, {}};
        if (!allow.isEmpty()) {
            QString error;
            QVERIFY2(parseAllowList("--allow", allow, limits.allowed, error), qPrintable(error));
        }
        startHub(64, limits);

        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (const QString& source : sources) {
            auto client = std::make_unique<QTcpSocket>();
            QVERIFY(client->bind(QHostAddress(source)));
            client->connectToHost(QHostAddress::LocalHost, port());
            QVERIFY(client->waitForConnected(5000));
            // The front has taken the connection in when it answers; a closed one never answers.
            client->write(settingsRequest.toByteArray());
            clients.push_back(std::move(client));
        }
        for (qsizetype i = 0; i < kept.size(); ++i) {
            QTcpSocket& client = *clients[i];
            if (kept[i] == u'c') {
                QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
                QCOMPARE(client.bytesAvailable(), 0);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() >= 32, 5000);
                QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
            }
        }
        const qsizetype closed = kept.count(u'c');
        QCOMPARE(m_log.filter("refused client").filter(reason).size(), closed);
        QCOMPARE(m_hub->protocolFront().gate().count(), kept.size() - closed);

        // A kept client leaves; its place is taken by one that was refused before (not by the allow list).
        const qsizetype first = kept.indexOf(u'k');
        clients[first]->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->protocolFront().gate().count(), kept.size() - closed - 1, 5000);
        if (!allow.isEmpty())
            return;
        QTcpSocket again;
        QVERIFY(again.bind(QHostAddress(sources[kept.lastIndexOf(u'c')])));
        again.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(again.waitForConnected(5000));
        again.write(settingsRequest.toByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(again.bytesAvailable() >= 32, 5000);
    }
    // A storm of connections takes every descriptor the process has left, so that the hub cannot accept; once the
    // storm's connections are closed, a new client is served again, and the shortage was logged once.
    void acceptsAgainAfterDescriptorStorm() {
        prepareAmplifier(QStringLiteral("storm"));
        startAmplifier();
        startHub(64);
        auto before = joined();
        QVERIFY(before);
        {
            LoweredDescriptorLimit limit(16);
            QVERIFY(limit.ok());
            ConnectionStorm storm(port());
            QVERIFY(storm.size() >= 16);
            // The hub cannot take the storm's connections in: it says so, and pauses instead of trying again at once.
            QTRY_VERIFY_WITH_TIMEOUT(
                !m_log.filter(QStringLiteral("cannot accept connections: no file descriptor left")).isEmpty(), 5000);
            storm.close();
            // Still under the lowered limit, the port takes the storm's closed connections and then the new client.
            auto after = joined();
            QVERIFY2(after, "a client after the storm is served");
        }
        // Each run of failures is logged once, and its end.
        const qsizetype shortages = m_log.filter(QStringLiteral("cannot accept connections")).size();
        QCOMPARE(m_log.filter(QStringLiteral("accepting connections again")).size(), shortages);
        // The client from before the storm was served all along.
        const int replies = before->settingsReplies;
        before->requestSettings();
        QVERIFY(before->waitForSettingsBeyond(replies));
    }

    // An amplifier that answers "X" but keeps its settings: the requester gets its "X" (as from the amplifier itself)
    // and then, like every other client, the settings the amplifier really holds; the log tells the truth.
    void changeNotAppliedIsToldToEveryClient() {
        prepareAmplifier(QStringLiteral("kept"));
        m_simOptions.keepSettings = true;
        startAmplifier();
        startHub(64);
        auto alice = joined();
        auto bob = joined();
        QVERIFY(alice && bob);
        const int aliceReplies = alice->settingsReplies;
        const int bobReplies = bob->settingsReplies;
        alice->sendSetting({2, ChannelSetting::Gain, 30});
        QVERIFY(alice->waitForAcks(1));
        QVERIFY(alice->waitForSettingsBeyond(aliceReplies));
        QVERIFY(bob->waitForSettingsBeyond(bobReplies));
        QTRY_COMPARE_WITH_TIMEOUT(alice->known(), AmplifierState(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bob->known(), AmplifierState(), 5000);
        QCOMPARE(m_hub->core().settings(0)->state, AmplifierState());
        QCOMPARE(m_log.filter(QStringLiteral("gain of channel 2 = 30 from protocol client")).filter("confirmed").size(),
                 1);
        const QStringList notApplied = m_log.filter(QStringLiteral("acknowledged but not applied"));
        QCOMPARE(notApplied.size(), 1);
        QVERIFY2(notApplied[0].contains(QStringLiteral("gain of channel 2 = 30 from protocol client 127.0.0.1:")) &&
                     notApplied[0].endsWith(QStringLiteral("the amplifier holds 0")),
                 qPrintable(notApplied[0]));
    }

    // A client pushes far more than the largest update to an amplifier that takes in nothing: the hub holds little
    // of it at a time (it reads the client only as fast as the amplifier takes the update), passes on no more than an
    // update can be, closes the client, and its memory does not grow with the push.
    void oversizedUpdateIsCutOff() {
        SettlingPeer amplifier("d000" + QByteArray("01100000110101000000<N0rB09A"), 600000);
        QVERIFY(amplifier.listenWithSmallBuffer());
        HubOptions options;
        options.amplifiers << AmplifierAddress{"stage", "127.0.0.1", amplifier.serverPort()};
        options.frontBase = 0;
        options.pollMs = 3600 * 1000; // the peer answers one settings read only
        options.web.enabled = false;
        m_log.clear();
        m_hub = std::make_unique<HubProgram>(options, scenarioTimings());
        m_hub->log().setWriting(false);
        connect(&m_hub->log(), &HubLog::line, this, [this](HubLog::Level, const QString& line) { m_log << line; });
        QVERIFY(m_hub->start());
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Up, 10000);
        HubPeer client;
        QVERIFY(client.connectTo(port()));
        const QByteArray push = fixtures::header + QByteArray(64 * 1024 * 1024, '0');
        client.send(push);
        const qint64 before = residentBytes();
        qint64 held = 0;
        const auto watch = [&] {
            held = std::max(held, m_hub->core().bytesOnTheWay(0));
            return client.isClosed();
        };
        // While the amplifier takes nothing, the client waits: it is held back, not closed.
        QVERIFY(!QTest::qWaitFor(watch, 2000));
        QVERIFY2(held <= 96 * 1024, qPrintable(QStringLiteral("the hub held %1 bytes for the amplifier").arg(held)));
        // Once the amplifier reads again, the update goes on until it is larger than an update can be.
        amplifier.drain();
        const bool closed = QTest::qWaitFor(watch, 20000);
        const qint64 growth = residentBytes() - before;
        QVERIFY2(held <= 96 * 1024, qPrintable(QStringLiteral("the hub held %1 bytes for the amplifier").arg(held)));
        QVERIFY2(growth < 16 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
        QVERIFY(closed);
        QCOMPARE(m_log.filter(QStringLiteral("larger than the largest an update can be (213070 bytes)")).size(), 1);
    }

    // Under a low descriptor limit the front holds no more connections than the process can open and watch, and
    // says so at start; the web page's connections are counted first.
    void totalFollowsTheDescriptorLimit() {
        prepareAmplifier(QStringLiteral("limit"));
        startAmplifier();
        LoweredDescriptorLimit limit(100);
        QVERIFY(limit.ok());
        startHub(64);
        const int total = m_hub->protocolFront().gate().limits().total;
        QVERIFY2(total >= 1 && total < 100, qPrintable(QString::number(total)));
        QCOMPARE(m_log
                     .filter(QStringLiteral("the limit on open files lets the amplifiers' ports hold %1 connections, "
                                            "not 8192")
                                 .arg(total))
                     .size(),
                 1);
        m_hub.reset();
        startHub(64, {}, 20);
        // Each connection costs a descriptor and a place in the event loop's watch: at least half of the page's 20
        // come off the amplifiers' ports.
        const int withWeb = m_hub->protocolFront().gate().limits().total;
        QVERIFY2(withWeb <= total - 10, qPrintable(QStringLiteral("%1 of %2").arg(withWeb).arg(total)));
    }

    void cleanup() {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "the hub's log:\n" + m_log.join('\n');
        m_hub.reset();
        m_amplifier.reset();
    }
};

OSTREL_EPOLL_TEST_MAIN(TestHubScenarios)
#include "tst_hubscenarios.moc"
