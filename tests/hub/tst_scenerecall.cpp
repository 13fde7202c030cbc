/*
 * Drives scene saving and recall through a real HubProgram whose state folder lies in a temporary
 * directory, with the stage emulator as amplifier 0 and side as amplifier 1. Each test builds a
 * hub with startHub, waits for both links, acts through hub->scenes() or the core, and ends with
 * stopHub. Emulators and the state folder are rebuilt in init, so every data row starts from fresh
 * amplifier states and no scenes file. Hub log lines are collected in m_log instead of written,
 * and the checks search them for refusal and recall messages.
 */
#include "AmplifierServer.h"
#include "HubProgram.h"
#include "LoopbackEmulator.h"
#include "SettingLine.h"
#include "SettingsString.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Passed to every hub startHub makes, so both runs of the restart test use the same retry and
// state-write timings.
HubTimings sceneTimings() {
    HubTimings timings;
    timings.firstRetry = 100;
    timings.maxRetry = 200;
    timings.stateWriteGap = 50;
    return timings;
}

// Gives an empty array when the file cannot be opened, so a missing file never equals non-empty
// damage.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// False both when the file cannot be opened and when fewer bytes than given were written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// "stage 2 gain": the amplifier, the channel and the row of an item, as the tables below name them; "side" alone
// for an item about a whole amplifier.
QString itemKey(const RecallItem& item) {
    if (item.channel == 0)
        return item.amplifierName;
    return QStringLiteral("%1 %2 %3").arg(item.amplifierName).arg(item.channel).arg(rowSafeWord(item.setting));
}

// One "key: word" per item, in the plan's own order, e.g. "side 4 limit: confirmed"; the
// comparisons depend on that order.
QStringList itemWords(const RecallPlan& plan) {
    QStringList words;
    for (const RecallItem& item : plan.items)
        words << itemKey(item) + QStringLiteral(": ") + recallItemWord(item);
    return words;
}

// The setting commands an emulator received, in order, its reads left out.
QList<QByteArray> commandsReceived(const AmplifierServer& server) {
    QList<QByteArray> commands;
    // Lines are trimmed before the test, so a trailing newline's empty last piece and blank lines
    // are dropped along with the "dump" reads.
    for (const QByteArray& line : server.received().split('\n')) {
        if (!line.trimmed().isEmpty() && line.trimmed() != "dump")
            commands << line.trimmed();
    }
    return commands;
}

} // namespace

// Scenes with the real hub and two emulators on 127.0.0.1: kept in the state folder across a restart (a damaged
// file moved aside), recalled with only the differences through the core's queue, safes and phantom power left,
// an amplifier that is down reported, and the files taken by ostrel-ctl and back.
class TestSceneRecall : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Every line both hubs of a test log, in order; cleared in init so the searches see only the
    // current row.
    QStringList m_log;
    // Recreated in init; stage is given to the hub first, so it is amplifier 0.
    std::unique_ptr<AmplifierServer> m_stage;
    std::unique_ptr<AmplifierServer> m_side;

    // Gives null when start fails; the state folder is the same for every hub of a test, so a
    // second hub reads what the first wrote.
    std::unique_ptr<HubProgram> startHub() {
        HubOptions options;
        options.amplifiers = {{"stage", "127.0.0.1", m_stage->serverPort()},
                              {"side", "127.0.0.1", m_side->serverPort()}};
        options.frontBase = 0;
        options.web.enabled = false;
        options.stateDir = m_dir.filePath("state");
        auto hub = std::make_unique<HubProgram>(options, sceneTimings());
        hub->log().setWriting(false);
        // Writing is off, so this signal is the only way the tests see the hub's log.
        connect(&hub->log(), &HubLog::line, this, [this](HubLog::Level, const QString& line) { m_log << line; });
        if (!hub->start())
            return nullptr;
        return hub;
    }

    // Indexes follow the order of options.amplifiers in startHub: 0 is stage, 1 is side.
    static bool bothUp(HubProgram& hub) {
        return hub.core().status(0).state == LinkState::Up && hub.core().status(1).state == LinkState::Up;
    }

    // Destroys the hub only after finished is emitted, at most 10 s later, and leaves the pointer
    // null so the caller can start another.
    static void stopHub(std::unique_ptr<HubProgram>& hub) {
        QSignalSpy finished(hub.get(), &HubProgram::finished);
        hub->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
        hub.reset();
    }

    // Changes through the core, as any client's, each confirmed.
    static void change(HubProgram& hub, const QList<std::pair<int, SettingCommand>>& changes) {
        const ClientId client = hub.core().joinClient("test");
        QList<Outcome> ended;
        // The connection lives only as long as this object, so the lambda that writes to the local
        // list is disconnected when change returns.
        QObject context;
        connect(&hub.core(), &HubCore::requestEnded, &context,
                [&ended](quint64, const RequestEnd& end) { ended << end.outcome; });
        for (const auto& [amplifier, command] : changes)
            QVERIFY(hub.core().submit(client, amplifier, command).accepted());
        // Every submitted change must end, and each with Outcome::Confirmed, before the client
        // leaves the core.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), changes.size(), 10000);
        QCOMPARE(ended, QList<Outcome>(changes.size(), Outcome::Confirmed));
        hub.core().leaveClient(client);
    }

    QString statePath(const QString& name) const { return QDir(m_dir.filePath("state")).filePath(name); }

private slots:
    // Removing and recreating the state folder means each row's first hub finds no scenes.json.
    void init() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.filePath("state")).removeRecursively());
        QVERIFY(QDir().mkpath(m_dir.filePath("state")));
        m_log.clear();
        m_stage = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        m_side = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        QVERIFY(m_stage->listen() && m_side->listen());
    }

    // Scenes and safes survive a restart; a damaged scenes file is refused whole, moved aside, and the hub starts.
    void scenesAcrossARestart_data() {
        QTest::addColumn<QByteArray>("damage"); // replaces "scenes.json" between the runs; empty: kept as written
        QTest::addColumn<QString>("reason");
        // One snapshot for amplifier "stage", with four values per row; head opens a scenes file
        // of version 1 that the rows below complete or damage.
        const QByteArray scene = R"({"format": "ostrel-snapshot", "version": 1, "scene": {"name": "A"},
            "amplifier": "stage", "host": "x", "settings": {"gain": [1, 2, 3, 4], "limit": [0, 0, 0, 0],
            "limiter": [true, true, true, true], "phantom": [null, null, null, null], "pad": [false, false, false,
            false], "filter": [false, false, false, false]}})";
        const QByteArray head = R"({"format": "ostrel-hub-scenes", "version": 1, "scenes": [)";
        // clang-format off
        QTest::newRow("kept")           << QByteArray()                                                      << QString();
        QTest::newRow("not JSON")       << QByteArray("scenes: A")                                           << "not JSON";
        // Turns the file's version from 1 into 2 while the rest stays valid.
        QTest::newRow("newer format")   << QByteArray(head).replace("1, \"scenes", "2, \"scenes") + scene + R"(], "safes": {}})" << "newer hub";
        // The same scene twice: the reason names the second one.
        QTest::newRow("one name twice") << head + scene + ", " + scene + R"(], "safes": {}})"                << "scene 2: another scene has the same name";
        // Only the fourth channel's gain changes, and the expected reason names gain4.
        QTest::newRow("gain 67")        << head + QByteArray(scene).replace("[1, 2, 3, 4]", "[1, 2, 3, 67]") + R"(], "safes": {}})" << "scene 1: gain4 is a whole number";
        QTest::newRow("unknown safe")   << head + scene + R"(], "safes": {"stage": [["volume"], [], [], []]}})" << "the safes of amplifier \"stage\"";
        QTest::newRow("control name")   << head + QByteArray(scene).replace("\"A\"", "\"A\\u0007\"") + R"(], "safes": {}})" << "control characters";
        // clang-format on
    }
    void scenesAcrossARestart() {
        QFETCH(QByteArray, damage);
        QFETCH(QString, reason);
        auto hub = startHub();
        QVERIFY(hub);
        QTRY_VERIFY_WITH_TIMEOUT(bothUp(*hub), 10000);
        // An empty string is the success answer of save, setPhantom and setSafe.
        QCOMPARE(hub->scenes().save("Verse"), QString());
        // Chorus holds only side; its phantom flag is set here and cleared after saving, and the
        // second hub must see it cleared.
        QCOMPARE(hub->scenes().save("Chorus", {"side"}, true), QString());
        // The scene's own flag changed after saving is kept too.
        QCOMPARE(hub->scenes().setPhantom("Verse", true), QString());
        QCOMPARE(hub->scenes().setPhantom("Chorus", false), QString());
        // Channel 2's pad row on stage: read back below as safes(0)[1].rows[Pad], the channel
        // itself not safe.
        QCOMPARE(hub->scenes().setSafe(0, 2, ChannelSetting::Pad, true), QString());
        // No row means the whole channel: channel 4 of side becomes safes(1)[3].channel.
        QCOMPARE(hub->scenes().setSafe(1, 4, std::nullopt, true), QString());
        stopHub(hub);
        // Written after the first hub stopped, so the damaged bytes are exactly what the second
        // hub reads.
        if (!damage.isEmpty())
            QVERIFY(writeFile(statePath("scenes.json"), damage));

        hub = startHub();
        QVERIFY(hub);
        if (!damage.isEmpty()) {
            QVERIFY(hub->scenes().scenes().isEmpty());
            // Exactly one refusal is logged, and it must carry the row's reason; the whole log is
            // shown if not.
            const QStringList refused = m_log.filter("is refused: ");
            QVERIFY2(refused.size() == 1 && refused.first().contains(reason), qPrintable(m_log.join('\n')));
            // The refused file is moved aside under a name beginning "scenes.json.bad-", with its
            // bytes unchanged.
            const QStringList aside = QDir(m_dir.filePath("state")).entryList({"scenes.json.bad-*"});
            QCOMPARE(aside.size(), 1);
            QCOMPARE(contentOf(statePath(aside.first())), damage);
            stopHub(hub);
            return;
        }
        QCOMPARE(hub->scenes().scenes().size(), 2);
        const Snapshot* verse = hub->scenes().scene("Verse");
        // Verse was saved with no amplifier list and holds both amplifiers.
        QVERIFY(verse && verse->amplifiers.size() == 2 && verse->phantom);
        QCOMPARE(verse->amplifiers[1].name, "side");
        // Nothing changed side between saving and this check, so its stored raw settings equal the
        // emulator's encoded state.
        QCOMPARE(verse->amplifiers[1].raw, encodeSettings(m_side->state()));
        const Snapshot* chorus = hub->scenes().scene("Chorus");
        QVERIFY(chorus && chorus->amplifiers.size() == 1 && !chorus->phantom);
        QVERIFY(hub->scenes().safes(0)[1].rows[size_t(ChannelSetting::Pad)]);
        QVERIFY(!hub->scenes().safes(0)[1].channel);
        QVERIFY(hub->scenes().safes(1)[3].channel);
        stopHub(hub);
    }

    // A scene saved from the rack, then settings changed: the recall sends exactly the differences that no safe,
    // phantom rule or lost link holds back, and says what became of each.
    void recallSendsOnlyTheDifferences_data() {
        QTest::addColumn<QStringList>("safes"); // "stage 3" (a channel) or "stage 2 gain" (a row)
        QTest::addColumn<bool>("includePhantom");
        QTest::addColumn<bool>("sideDown");
        QTest::addColumn<QStringList>("outcomes"); // every item of the recall, in its order
        // The changes after the save: stage gain2 -> 10, phantom1 toggled, pad3 toggled; side limit4 -> 5.
        // clang-format off
        QTest::newRow("plain")           << QStringList{}                           << false << false
            << QStringList{"stage 1 phantom: left", "stage 2 gain: confirmed", "stage 3 pad: confirmed", "side 4 limit: confirmed"};
        // With phantom included, the toggled phantom on stage channel 1 is sent like any other
        // difference.
        QTest::newRow("phantom included") << QStringList{}                          << true  << false
            << QStringList{"stage 1 phantom: confirmed", "stage 2 gain: confirmed", "stage 3 pad: confirmed", "side 4 limit: confirmed"};
        // The gain row safe on channel 2 and the whole-channel safe on channel 3 leave those two
        // items, while the phantom and side changes still go.
        QTest::newRow("safe row and channel") << QStringList{"stage 2 gain", "stage 3"} << true << false
            << QStringList{"stage 1 phantom: confirmed", "stage 2 gain: left", "stage 3 pad: left", "side 4 limit: confirmed"};
        // A safe on channel 2's limit row does not hold back the gain change on the same channel.
        QTest::newRow("safe other row")  << QStringList{"stage 2 limit"}            << false << false
            << QStringList{"stage 1 phantom: left", "stage 2 gain: confirmed", "stage 3 pad: confirmed", "side 4 limit: confirmed"};
        // Side is down at recall time, so its one difference is reported as not recalled.
        QTest::newRow("side down")       << QStringList{}                           << false << true
            << QStringList{"stage 1 phantom: left", "stage 2 gain: confirmed", "stage 3 pad: confirmed", "side 4 limit: not recalled"};
        // clang-format on
    }
    void recallSendsOnlyTheDifferences() {
        QFETCH(QStringList, safes);
        QFETCH(bool, includePhantom);
        QFETCH(bool, sideDown);
        QFETCH(QStringList, outcomes);
        auto hub = startHub();
        QVERIFY(hub);
        QTRY_VERIFY_WITH_TIMEOUT(bothUp(*hub), 10000);
        // Captured before the save, so these are the states the scene holds.
        const AmplifierState stageSaved = m_stage->state();
        const AmplifierState sideSaved = m_side->state();
        QCOMPARE(hub->scenes().save("Show"), QString());
        // Phantom and pad are flipped from their saved values, so each is a difference whatever
        // the emulator started with.
        change(*hub, {{0, {2, ChannelSetting::Gain, 10}},
                      {0, {1, ChannelSetting::Phantom, stageSaved.channels[0].phantom ? 0 : 1}},
                      {0, {3, ChannelSetting::Pad, stageSaved.channels[2].pad ? 0 : 1}},
                      {1, {4, ChannelSetting::Limit, 5}}});
        // The expected final stage state is built on this one, since held-back items must stay as
        // changed.
        const AmplifierState stageChanged = m_stage->state();
        for (const QString& safe : safes) {
            const QStringList words = safe.split(' ');
            // A third word names a row; without it the whole channel is made safe.
            const std::optional<ChannelSetting> row =
                words.size() > 2 ? settingOfSafeWord(words[2]) : std::optional<ChannelSetting>();
            QCOMPARE(hub->scenes().setSafe(hub->core().findAmplifier(words[0]), words[1].toInt(), row, true),
                     QString());
        }
        // The link must be seen down before the preview, or the plan would still count side as
        // reachable.
        if (sideDown) {
            m_side->close();
            QTRY_COMPARE_WITH_TIMEOUT(hub->core().status(1).state, LinkState::Down, 10000);
        }
        // From here on the stage emulator records only what preview and recall send.
        m_stage->clearReceived();

        // The preview says what the recall will do, and sends nothing.
        const RecallPlan preview = hub->scenes().preview("Show", includePhantom);
        QVERIFY2(preview.error.isEmpty(), qPrintable(preview.error));
        // The preview uses the outcome words with "change" in place of "confirmed"; "left" and
        // "not recalled" read the same in both.
        QStringList planned = outcomes;
        planned.replaceInStrings("confirmed", "change");
        QCOMPARE(itemWords(preview), planned);
        QCOMPARE(commandsReceived(*m_stage), QList<QByteArray>());

        QList<std::pair<quint64, RecallPlan>> ended;
        connect(&hub->scenes(), &SceneRecall::recallEnded, this,
                [&ended](quint64 recall, const RecallPlan& plan) { ended << std::pair(recall, plan); });
        const SceneRecall::Started started = hub->scenes().recall("Show", includePhantom, "test 127.0.0.1:1");
        // A recall that starts gets a non-zero id, and the ended signal must carry the same id.
        QVERIFY(started.recall != 0);
        QCOMPARE(itemWords(started.plan), planned);
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
        QCOMPARE(ended.first().first, started.recall);
        QCOMPARE(itemWords(ended.first().second), outcomes);

        // Only what the outcomes call confirmed was sent, and the amplifier holds it; the rest is as it was.
        AmplifierState stageWanted = stageChanged;
        QList<QByteArray> sent;
        // For each stage item confirmed, its saved value is applied to the changed state and its
        // command line is expected, in plan order; e.g. in "plain" that is gain 2 and pad 3, not
        // phantom 1.
        for (const RecallItem& item : ended.first().second.items) {
            if (item.amplifierName == "stage" && recallItemWord(item) == "confirmed") {
                applySettingCommand(stageWanted, {item.channel, item.setting, item.then});
                sent << settingLine({item.channel, item.setting, item.then}).trimmed();
            }
        }
        QCOMPARE(commandsReceived(*m_stage), sent);
        QCOMPARE(m_stage->state(), stageWanted);
        // The side recall undid the limit change, so side is back at its saved state; a closed
        // side is not checked.
        if (!sideDown)
            QCOMPARE(m_side->state(), sideSaved);
        // The caller text passed to recall appears in the hub's log line for the finished recall.
        QVERIFY2(!m_log.filter("scene \"Show\" by test 127.0.0.1:1: recall ended").isEmpty(),
                 qPrintable(m_log.join('\n')));
        if (sideDown)
            QVERIFY2(!m_log.filter("side: not recalled").isEmpty(), qPrintable(m_log.join('\n')));
        stopHub(hub);
    }
};

QTEST_GUILESS_MAIN(TestSceneRecall)
#include "tst_scenerecall.moc"
