#include "AmplifierServer.h"
#include "HubProgram.h"
#include "KnownSettings.h"
#include "LoopbackEmulator.h"
#include "PortHold.h"
#include "WebCoreView.h"
#include "WebMessages.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

HubTimings stateTimings() {
    HubTimings timings;
    timings.firstRetry = 100;
    timings.maxRetry = 200;
    timings.stateWriteGap = 50;
    return timings;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// "settings.json" with the given "amplifiers" object; "side" is always good, so that a refusal of the file shows
// that nothing of it was taken.
QByteArray settingsFile(const QByteArray& stage, int version = 1) {
    return QByteArray(R"({"format": "ostrel-hub-settings", "version": )") + QByteArray::number(version) +
           R"(, "amplifiers": {"side": {"settings": "01100000110101000000<N0rB09A", "time": "2026-12-14T05:00:00Z"}, )" +
           R"("stage": )" + stage + "}}";
}

} // namespace

// What the hub keeps in its state folder, with the real hub and emulators on 127.0.0.1: damaged files refused and
// moved aside while the hub still starts, and the last known settings across a restart.
class TestHubState : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QStringList m_log;

    std::unique_ptr<HubProgram> startHub(const QList<AmplifierAddress>& amplifiers, bool restoreAfterLoss = false) {
        HubOptions options;
        options.restoreAfterLoss = restoreAfterLoss;
        options.amplifiers = amplifiers;
        options.frontBase = 0;
        options.web.enabled = false;
        options.stateDir = m_dir.filePath("state");
        auto hub = std::make_unique<HubProgram>(options, stateTimings());
        hub->log().setWriting(false);
        connect(&hub->log(), &HubLog::line, this, [this](HubLog::Level, const QString& line) { m_log << line; });
        if (!hub->start())
            return nullptr;
        return hub;
    }

    static void stopHub(std::unique_ptr<HubProgram>& hub) {
        QSignalSpy finished(hub.get(), &HubProgram::finished);
        hub->stop();
        // Links that are idle close at once, within stop().
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
        hub.reset();
    }

    QString statePath(const QString& name) const { return QDir(m_dir.filePath("state")).filePath(name); }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.filePath("state")).removeRecursively());
        QVERIFY(QDir().mkpath(m_dir.filePath("state")));
        m_log.clear();
    }

    // A damaged file is logged with its reason and moved aside whole; none of it is taken (not even its good
    // entry), the hub serves, and the file is written anew from what the amplifiers hold.
    void damagedFileIsRefusedAndTheHubStarts_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray good = R"({"settings": "01100000110101000000<N0rB09A", "time": "2026-12-14T05:00:00Z"})";
        // clang-format off
        QTest::newRow("truncated")      << settingsFile(good).chopped(20)                   << "not JSON";
        QTest::newRow("not JSON")       << QByteArray("settings of stage: gain 30\n")       << "not JSON";
        QTest::newRow("wrong types")    << settingsFile(R"({"settings": [1, 2], "time": 5})") << "are not a settings string";
        QTest::newRow("newer format")   << settingsFile(good, 2)                             << "written by a newer hub";
        QTest::newRow("50 MB")          << settingsFile(good) + QByteArray(50 * 1000 * 1000, ' ') << "larger than";
        QTest::newRow("control name")   << settingsFile(good).replace("\"stage\"", "\"st\\u001bage\"") << "control characters";
        // clang-format on
    }
    void damagedFileIsRefusedAndTheHubStarts() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QVERIFY(writeFile(statePath("settings.json"), bytes));
        AmplifierServer stage(loopbackEmulatorOptions());
        AmplifierServer side(loopbackEmulatorOptions());
        QVERIFY(stage.listen() && side.listen());
        auto hub = startHub({{"side", "127.0.0.1", side.serverPort()}, {"stage", "127.0.0.1", stage.serverPort()}});
        QVERIFY(hub);
        QVERIFY(!hub->core().lastKnown(0) && !hub->core().lastKnown(1));
        const QStringList refused = m_log.filter("is refused: ");
        QVERIFY2(refused.size() == 1 && refused.first().contains(reason) && refused.first().contains("moved aside to"),
                 qPrintable(m_log.join('\n')));
        const QStringList aside = QDir(m_dir.filePath("state")).entryList({"settings.json.bad-*"});
        QCOMPARE(aside.size(), 1);
        QVERIFY(contentOf(statePath(aside.first())) == bytes);

        QTRY_COMPARE_WITH_TIMEOUT(hub->core().status(1).state, LinkState::Up, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(statePath("settings.json")), 5000);
        stopHub(hub);
        int version = 0;
        QString error;
        const auto written =
            readStateFileBytes(contentOf(statePath("settings.json")), knownSettingsFormat(), version, error);
        QVERIFY2(written, qPrintable(error));
        const std::optional<KnownRack> known = knownRackFrom(*written, error);
        QVERIFY2(known && known->size() == 2, qPrintable(error));
        QCOMPARE(known->at("stage").state, stage.state());
        QVERIFY(contentOf(statePath(aside.first())) == bytes);
    }

    // Channel links survive a restart; kept links the core does not allow, or a links file of the wrong shape, are
    // logged and not used, and the hub starts without links.
    void channelLinksAcrossARestart_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QString>("reason");
        // clang-format off
        QTest::newRow("kept")            << QByteArray()                                                                       << QString();
        QTest::newRow("forbidden group") << QByteArray(R"({"format":"ostrel-hub-links","version":1,"amplifiers":{"stage":[[2,3]]}})") << "the kept channel links are not used";
        QTest::newRow("channel 5")       << QByteArray(R"({"format":"ostrel-hub-links","version":1,"amplifiers":{"stage":[[4,5]]}})") << "are not lists of channels 1 to 4";
        // clang-format on
    }
    void channelLinksAcrossARestart() {
        QFETCH(QByteArray, damaged);
        QFETCH(QString, reason);
        AmplifierServer stage(loopbackEmulatorOptions());
        QVERIFY(stage.listen());
        auto hub = startHub({{"stage", "127.0.0.1", stage.serverPort()}});
        QVERIFY(hub);
        QCOMPARE(hub->core().setLinks(0, {{3, 4}, {1, 2}}), QString());
        stopHub(hub);
        if (!damaged.isEmpty())
            QVERIFY(writeFile(statePath("links.json"), damaged));

        hub = startHub({{"stage", "127.0.0.1", stage.serverPort()}});
        QVERIFY(hub);
        if (damaged.isEmpty()) {
            QCOMPARE(hub->core().links(0), (ChannelLinks{{1, 2}, {3, 4}}));
        } else {
            QCOMPARE(hub->core().links(0), ChannelLinks{});
            QVERIFY2(!m_log.filter(reason).isEmpty(), qPrintable(m_log.join('\n')));
        }
        stopHub(hub);
    }

    // Channel names survive a restart of the hub with the same folder, those of an amplifier not configured in
    // between included; a damaged names file is logged, moved aside whole and not taken, and the hub starts.
    void channelNamesAcrossARestart_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QString>("reason");
        const QByteArray head = R"({"format":"ostrel-hub-names","version":1,"amplifiers":{"stage":)";
        // clang-format off
        QTest::newRow("kept")            << QByteArray()                                          << QString();
        QTest::newRow("truncated")       << head + R"(["Kick In","",)"                            << "not JSON";
        QTest::newRow("three names")     << head + R"(["Kick In","",""]}})"                       << "are not a list of four";
        QTest::newRow("not a text")      << head + R"(["Kick In",2,"",""]}})"                     << "a channel's name is a text";
        QTest::newRow("control char")    << head + R"(["Kick\u0007In","","",""]}})"               << "holds no control characters";
        QTest::newRow("33 characters")   << head + R"(["123456789012345678901234567890123","","",""]}})" << "at most 32 characters";
        QTest::newRow("newer format")    << QByteArray(head).replace("\"version\":1", "\"version\":2") + R"(["","","",""]}})" << "written by a newer hub";
        // clang-format on
    }
    void channelNamesAcrossARestart() {
        QFETCH(QByteArray, damaged);
        QFETCH(QString, reason);
        AmplifierServer stage(loopbackEmulatorOptions());
        QVERIFY(stage.listen());
        auto hub = startHub({{"stage", "127.0.0.1", stage.serverPort()}, {"side", "127.0.0.1", stage.serverPort()}});
        QVERIFY(hub);
        QCOMPARE(hub->core().setChannelName(0, 2, "Kick In", "test"), QString());
        QCOMPARE(hub->core().setChannelName(0, 4, QString::fromUtf8("Überkopf ⚡"), "test"), QString());
        QCOMPARE(hub->core().setChannelName(1, 1, "Talkback", "test"), QString());
        stopHub(hub);
        if (!damaged.isEmpty())
            QVERIFY(writeFile(statePath("names.json"), damaged));

        // "side" is not configured this run; its names are kept for when it comes back.
        hub = startHub({{"stage", "127.0.0.1", stage.serverPort()}});
        QVERIFY(hub);
        if (damaged.isEmpty()) {
            QCOMPARE(hub->core().channelName(0, 2), QStringLiteral("Kick In"));
            QCOMPARE(hub->core().channelName(0, 4), QString::fromUtf8("Überkopf ⚡"));
            QCOMPARE(hub->core().channelName(0, 1), QString());
            QCOMPARE(hub->core().setChannelName(0, 2, "", "test"), QString());
            stopHub(hub);
            hub = startHub({{"stage", "127.0.0.1", stage.serverPort()}, {"side", "127.0.0.1", stage.serverPort()}});
            QVERIFY(hub);
            QCOMPARE(hub->core().channelName(0, 2), QString());
            QCOMPARE(hub->core().channelName(0, 4), QString::fromUtf8("Überkopf ⚡"));
            QCOMPARE(hub->core().channelName(1, 1), QStringLiteral("Talkback"));
        } else {
            QCOMPARE(hub->core().channelName(0, 2), QString());
            const QStringList refused = m_log.filter("names.json is refused: ");
            QVERIFY2(refused.size() == 1 && refused.first().contains(reason), qPrintable(m_log.join('\n')));
            const QStringList aside = QDir(m_dir.filePath("state")).entryList({"names.json.bad-*"});
            QCOMPARE(aside.size(), 1);
            QVERIFY(contentOf(statePath(aside.first())) == damaged);
        }
        stopHub(hub);
    }

    // The history of changes survives a restart and goes on numbering where it stopped; a damaged history file is
    // logged, moved aside whole and not taken, and the hub starts with an empty history.
    void historyAcrossARestart_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QString>("reason");
        const QByteArray head = R"({"format":"ostrel-hub-history","version":1,"entries":[)";
        const QByteArray entry =
            R"({"seq":5,"time":"2026-12-14T17:00:00.000Z","amplifier":"stage","channel":2,"channelName":"","setting":"gain","before":30,"after":36,"who":"web 127.0.0.1","scene":""})";
        // clang-format off
        QTest::newRow("kept")            << QByteArray()                                                              << QString();
        QTest::newRow("truncated")       << head + entry.chopped(3)                                                   << "not JSON";
        QTest::newRow("not rising")      << head + entry + "," + entry + "]}"                                         << "entry 5 does not follow entry 5";
        QTest::newRow("unknown setting") << head + QByteArray(entry).replace("\"gain\"", "\"volume\"") + "]}"         << "an entry's fields are not all of their kind";
        QTest::newRow("gain 67")         << head + QByteArray(entry).replace("36", "67") + "]}"                         << "its values are not those of gain";
        QTest::newRow("switch as 1")     << head + QByteArray(entry).replace("\"gain\"", "\"pad\"").replace("30", "false").replace("36", "1") + "]}" << "its values are not those of pad";
        QTest::newRow("field missing")   << head + QByteArray(entry).replace(R"(,"scene":"")", "") + "]}"             << "not an object of its ten fields";
        QTest::newRow("newer format")    << QByteArray(head).replace("\"version\":1", "\"version\":2") + "]}"        << "written by a newer hub";
        // clang-format on
    }
    void historyAcrossARestart() {
        QFETCH(QByteArray, damaged);
        QFETCH(QString, reason);
        AmplifierServer stage(loopbackEmulatorOptions());
        QVERIFY(stage.listen());
        auto hub = startHub({{"stage", "127.0.0.1", stage.serverPort()}});
        QVERIFY(hub);
        QTRY_COMPARE_WITH_TIMEOUT(hub->core().status(0).state, LinkState::Up, 10000);
        const ClientId client = hub->core().joinClient("test 127.0.0.1:1");
        QSignalSpy recorded(&hub->history(), &ChangeJournal::recorded);
        const int gain = stage.state().channels[1].gain == 44 ? 45 : 44;
        QVERIFY(hub->core().submit(client, 0, {2, ChannelSetting::Gain, gain}).accepted());
        QVERIFY(recorded.wait(5000));
        stopHub(hub);
        if (!damaged.isEmpty())
            QVERIFY(writeFile(statePath("history.json"), damaged));

        hub = startHub({{"stage", "127.0.0.1", stage.serverPort()}});
        QVERIFY(hub);
        if (!damaged.isEmpty()) {
            QCOMPARE(hub->history().history().size(), 0);
            const QStringList refused = m_log.filter("history.json is refused: ");
            QVERIFY2(refused.size() == 1 && refused.first().contains(reason), qPrintable(m_log.join('\n')));
            const QStringList aside = QDir(m_dir.filePath("state")).entryList({"history.json.bad-*"});
            QCOMPARE(aside.size(), 1);
            QVERIFY(contentOf(statePath(aside.first())) == damaged);
            stopHub(hub);
            return;
        }
        const QList<HistoryEntry> kept = hub->history().history().after(0, 10);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().seq, quint64(1));
        QCOMPARE(kept.first().after, gain);
        QCOMPARE(kept.first().who, QStringLiteral("test 127.0.0.1"));
        QTRY_COMPARE_WITH_TIMEOUT(hub->core().status(0).state, LinkState::Up, 10000);
        const ClientId again = hub->core().joinClient("test 127.0.0.1:2");
        QSignalSpy more(&hub->history(), &ChangeJournal::recorded);
        QVERIFY(hub->core().submit(again, 0, {2, ChannelSetting::Gain, gain - 10}).accepted());
        QVERIFY(more.wait(5000));
        QCOMPARE(hub->history().history().lastSeq(), quint64(2));
        stopHub(hub);
    }

    // The settings confirmed before a restart are shown at once, marked as the last known, until the first read.
    void lastKnownSettingsAcrossARestart() {
        AmplifierServer stage(loopbackEmulatorOptions());
        QVERIFY(stage.listen());
        const quint16 port = stage.serverPort();
        auto hub = startHub({{"stage", "127.0.0.1", port}});
        QVERIFY(hub);
        QTRY_COMPARE_WITH_TIMEOUT(hub->core().status(0).state, LinkState::Up, 10000);
        const ClientId client = hub->core().joinClient("test");
        QSignalSpy ended(&hub->core(), &HubCore::requestEnded);
        QVERIFY(hub->core().submit(client, 0, {2, ChannelSetting::Gain, 44}).accepted());
        QVERIFY(ended.wait(5000));
        const AmplifierState confirmed = stage.state();
        QCOMPARE(confirmed.channels[1].gain, 44);
        // Stopped right after the "X": what waited for the write gap is written before the hub ends.
        stopHub(hub);

        stage.close();
        auto hold = std::make_unique<PortHold>(port); // nothing answers while the hub comes back
        QVERIFY(hold->held());
        hub = startHub({{"stage", "127.0.0.1", port}});
        QVERIFY(hub);
        QCOMPARE(hub->core().lastKnown(0), std::optional<AmplifierState>(confirmed));
        QVERIFY(!hub->core().settings(0));
        QJsonObject view = amplifierJson(amplifierOf(hub->core(), 0));
        QCOMPARE(view.value("lastKnown"), QJsonValue(true));
        QCOMPARE(view.value("settings").toObject(), settingsJson(confirmed));

        // Changed at the amplifier while the hub was away: the first read replaces what was last known.
        AmplifierState changed = confirmed;
        changed.channels[0].gain = 3;
        SimOptions options = loopbackEmulatorOptions();
        options.port = port;
        AmplifierServer back(options);
        QVERIFY(back.listen());
        back.setState(changed);
        hold.reset();
        QTRY_COMPARE_WITH_TIMEOUT(hub->core().status(0).state, LinkState::Up, 10000);
        QVERIFY(!hub->core().lastKnown(0));
        view = amplifierJson(amplifierOf(hub->core(), 0));
        QCOMPARE(view.value("lastKnown"), QJsonValue(false));
        QCOMPARE(view.value("settings").toObject(), settingsJson(changed));
        stopHub(hub);
    }

    // An amplifier added by a configuration read again, or given another address, gets the settings kept under
    // its name as last known, as at start.
    void amplifierAddedByAReloadGetsItsLastKnown() {
        const QByteArray bytes =
            settingsFile(R"({"settings": "01100000110101000000<N0rB09A", "time": "2026-12-14T05:00:00Z"})");
        QVERIFY(writeFile(statePath("settings.json"), bytes));
        int version = 0;
        QString error;
        const auto content = readStateFileBytes(bytes, knownSettingsFormat(), version, error);
        const std::optional<KnownRack> known = content ? knownRackFrom(*content, error) : std::nullopt;
        QVERIFY2(known && known->contains("side"), qPrintable(error));
        AmplifierServer stage(loopbackEmulatorOptions());
        QVERIFY(stage.listen());
        auto hub = startHub({{"stage", "127.0.0.1", stage.serverPort()}});
        QVERIFY(hub);
        // Nothing answers at the side amplifier's addresses, so what was last known stays shown.
        const auto heldPort = [] {
            QTcpServer probe;
            return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : quint16(0);
        };
        // A held port is not handed out again: the two differ.
        const quint16 firstPort = heldPort();
        PortHold first(firstPort);
        const quint16 secondPort = heldPort();
        PortHold second(secondPort);
        QVERIFY(first.held() && second.held());
        HubOptionsParse again;
        again.options.amplifiers = {hub->core().address(0), {"side", "127.0.0.1", firstPort}};
        hub->reload(again);
        QCOMPARE(hub->core().amplifierCount(), 2);
        QCOMPARE(hub->core().lastKnown(1), std::optional<AmplifierState>(known->at("side").state));
        again.options.amplifiers[1].port = secondPort;
        hub->reload(again);
        QCOMPARE(hub->core().address(1).port, secondPort);
        QCOMPARE(hub->core().lastKnown(1), std::optional<AmplifierState>(known->at("side").state));
        stopHub(hub);
    }

    // An amplifier that comes back with other settings than the last known, after a lost link or a restart of the
    // hub: one log line naming what was known, one event with both; with --restore-after-loss the hub sets it back,
    // phantom power excepted; without, nothing is sent.
    void cameBackChanged_data() {
        QTest::addColumn<bool>("restartHub");
        QTest::addColumn<bool>("restoreAfterLoss");
        // clang-format off
        QTest::newRow("lost link")              << false << false;
        QTest::newRow("lost link, restore")     << false << true;
        QTest::newRow("hub restart")            << true  << false;
        QTest::newRow("hub restart, restore")   << true  << true;
        // clang-format on
    }
    void cameBackChanged() {
        QFETCH(bool, restartHub);
        QFETCH(bool, restoreAfterLoss);
        auto stage = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        QVERIFY(stage->listen());
        const quint16 port = stage->serverPort();
        auto hub = startHub({{"stage", "127.0.0.1", port}}, restoreAfterLoss);
        QVERIFY(hub);
        QTRY_COMPARE_WITH_TIMEOUT(hub->core().status(0).state, LinkState::Up, 10000);
        const AmplifierState known = stage->state();

        // Away: the amplifier restarts with gain 2 and phantom 1 other than they were.
        if (restartHub)
            stopHub(hub);
        stage.reset();
        auto hold = std::make_unique<PortHold>(port);
        if (!restartHub)
            QTRY_COMPARE_WITH_TIMEOUT(hub->core().status(0).state, LinkState::Down, 5000);
        AmplifierState changed = known;
        changed.channels[1].gain = 10;
        changed.channels[0].phantom = !known.channels[0].phantom;
        SimOptions options = loopbackEmulatorOptions();
        options.port = port;
        stage = std::make_unique<AmplifierServer>(options);
        QVERIFY(stage->listen());
        stage->setState(changed);
        QSignalSpy applied(stage.get(), &AmplifierServer::commandApplied);
        m_log.clear();
        if (restartHub) {
            hub = startHub({{"stage", "127.0.0.1", port}}, restoreAfterLoss);
            QVERIFY(hub);
        }
        QSignalSpy away(&hub->core(), &HubCore::changedWhileAway);
        hold.reset();

        QVERIFY(away.wait(10000));
        QCOMPARE(away.first().at(2).value<AmplifierState>(), known);
        QCOMPARE(away.first().at(3).value<AmplifierState>(), changed);
        const QStringList lines = m_log.filter("came back with settings other than the last known");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains("gain of channel 2 = 30") && lines.first().contains("phantom of channel 1 = "),
                 qPrintable(lines.first()));
        AmplifierState expected = changed;
        if (restoreAfterLoss) {
            expected.channels[1].gain = known.channels[1].gain;
            QTRY_COMPARE_WITH_TIMEOUT(stage->state(), expected, 5000);
            QCOMPARE(m_log.filter("not restored: phantom of channel 1").size(), 1);
        }
        // A poll later nothing else has reached the amplifier.
        QTRY_VERIFY_WITH_TIMEOUT(m_log.filter("link up").size() == 1, 5000);
        QCOMPARE(applied.size(), restoreAfterLoss ? 1 : 0);
        QCOMPARE(stage->state(), expected);
        QCOMPARE(away.size(), 1);
        stopHub(hub);
    }
};

QTEST_GUILESS_MAIN(TestHubState)
#include "tst_hubstate.moc"
