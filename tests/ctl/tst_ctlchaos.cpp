#include "CtlProcess.h"
#include "PortHold.h"
#include "SettingsString.h"
#include "UpdateFixtures.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

using fixtures::dataRecords;
using fixtures::updateFile;

namespace {

// What a command must come to on an amplifier with a fault: done, failed, or either (the fault may strike before,
// during or after that amplifier's turn).
enum class Verdict { Done, Failed, Either };

enum class Fault {
    None,
    LateAnswers,        // "X" and the settings reply late, within the tool's timeout
    NoSettingsReply,    // the settings reply only after the tool's timeout
    NoAcknowledgement,  // setting commands applied, never an "X"
    ResetMidUpdate,     // the link reset after part of an update
    CloseAfterSettings, // the link closed right after the first settings reply
    SmallReceiveBuffer, // a few KB of receive buffer, so an update waits unacknowledged at the tool
    Restart,            // the amplifier goes away for a moment and comes back on the same port with its settings
    SettingsKept,       // every setting command acknowledged, none applied
};

struct FaultRow {
    Fault fault;
    const char* name;
    Verdict update;
    Verdict restore;
};

// clang-format off
const FaultRow faultTable[] = {
    {Fault::None,               "none",                     Verdict::Done,   Verdict::Done},
    {Fault::LateAnswers,        "late answers",             Verdict::Done,   Verdict::Done},
    {Fault::NoSettingsReply,    "no settings reply",        Verdict::Failed, Verdict::Failed},
    {Fault::NoAcknowledgement,  "no acknowledgement",       Verdict::Done,   Verdict::Failed},
    {Fault::ResetMidUpdate,     "reset mid-update",         Verdict::Failed, Verdict::Done},
    {Fault::CloseAfterSettings, "close after the settings", Verdict::Failed, Verdict::Failed},
    {Fault::SmallReceiveBuffer, "small receive buffer",     Verdict::Done,   Verdict::Done},
    {Fault::Restart,            "restart during the run",   Verdict::Either, Verdict::Either},
    {Fault::SettingsKept,       "settings kept",            Verdict::Done,   Verdict::Failed},
};
// clang-format on

constexpr int amplifierCount = 32;
constexpr int rounds = 3;
constexpr int updateRecords = 2000;
constexpr int updateBytes = (updateRecords + 2) * 26; // the header frame, the records, the end-of-file record
const QString timeoutMs = QStringLiteral("2000");     // late answers come well inside it, missing ones well after

// The seed of the draws: fixed, or taken from OSTREL_CHAOS_SEED to repeat a run.
quint32 chaosSeed() {
    bool ok = false;
    const uint seed = qEnvironmentVariable("OSTREL_CHAOS_SEED").toUInt(&ok);
    return ok ? seed : 20261213u;
}

AmplifierState randomState(QRandomGenerator& random) {
    AmplifierState state;
    for (ChannelSettings& channel : state.channels) {
        channel.gain = int(random.bounded(AmplifierState::maxGain + 1));
        channel.limit = int(random.bounded(AmplifierState::maxLimit + 1));
        channel.limiter = random.bounded(2);
        channel.phantom = random.bounded(2);
        channel.pad = random.bounded(2);
        channel.filter = random.bounded(2);
    }
    return state;
}

} // namespace

// ostrel-ctl update and restore against a rack of emulated amplifiers, each playing a fault drawn from a seed, round
// after round. Whatever the faults, every verdict must be true of the amplifier: "delivered" only where the whole
// update arrived, restored only where the settings are the snapshot's, every failure named with a reason, and the
// exit status as the table says.
class TestCtlChaos : public QObject {
    Q_OBJECT

    struct Amplifier {
        const FaultRow* fault = nullptr;
        SimOptions options;
        std::unique_ptr<AmplifierServer> server;
        std::unique_ptr<PortHold> hold; // its port while it is gone
        int restartAtMs = 0;
        int downMs = 0;
    };

    QTemporaryDir folder;
    quint32 seed = 0;
    QString updatePath;
    QByteArray expectedHex; // what an amplifier that got the update writes to its --update-out file
    QString snapshotPath;
    AmplifierState snapshotState;
    std::vector<Amplifier> rack;
    int round = 0;
    bool restartFailed = false;

    QString where(int index) const {
        return QStringLiteral("seed %1 (OSTREL_CHAOS_SEED=%1 repeats it), round %2, amplifier %3 (%4)")
            .arg(seed)
            .arg(round)
            .arg(index + 1)
            .arg(QString::fromLatin1(rack[size_t(index)].fault->name));
    }
    QString hostOf(int index) const { return QStringLiteral("127.0.0.1:%1").arg(rack[size_t(index)].options.port); }

    bool startServer(Amplifier& amplifier) {
        amplifier.server = std::make_unique<AmplifierServer>(amplifier.options);
        if (!amplifier.server->listen())
            return false;
        amplifier.hold.reset();
        amplifier.options.port = amplifier.server->serverPort(); // a restart comes back on the same port
        return true;
    }

    // Draws each amplifier's fault and settings and starts it, with no state or update file left from before.
    bool setUpRound(QRandomGenerator& random) {
        rack.clear();
        rack.resize(amplifierCount);
        for (int index = 0; index < amplifierCount; ++index) {
            Amplifier& amplifier = rack[size_t(index)];
            amplifier.fault = &faultTable[random.bounded(int(std::size(faultTable)))];
            AmplifierState start = randomState(random);
            if (start == snapshotState) // nothing to restore would prove nothing
                start.channels[0].gain = (start.channels[0].gain + 1) % (AmplifierState::maxGain + 1);
            SimOptions& options = amplifier.options;
            options.address = QHostAddress::LocalHost;
            options.port = 0;
            options.quiet = true;
            options.keepHistory = false;
            options.updateIdleMs = 500;
            options.settings = encodeSettings(start);
            options.stateFile = folder.filePath(QStringLiteral("state-%1").arg(index + 1));
            options.updateOut = folder.filePath(QStringLiteral("update-%1.hex").arg(index + 1));
            QFile::remove(options.stateFile);
            QFile::remove(options.updateOut);
            switch (amplifier.fault->fault) {
            case Fault::None:
                break;
            case Fault::LateAnswers:
                // A restore waits for one "X" after another: short delays there, a long one for the settings.
                options.ackDelayMs = int(random.bounded(20, 150));
                options.replyDelayMs = int(random.bounded(100, 1000));
                break;
            case Fault::NoSettingsReply:
                options.replyDelayMs = 4000;
                break;
            case Fault::NoAcknowledgement:
                options.noAck = true;
                break;
            case Fault::ResetMidUpdate:
                options.dropUpdateAfter = int(random.bounded(1, updateBytes - 26));
                break;
            case Fault::CloseAfterSettings:
                options.dropAfter = 1;
                break;
            case Fault::SmallReceiveBuffer:
                options.receiveBuffer = int(random.bounded(1024, 8192));
                break;
            case Fault::Restart:
                amplifier.restartAtMs = int(random.bounded(0, 1500));
                amplifier.downMs = int(random.bounded(50, 400));
                break;
            case Fault::SettingsKept:
                options.keepSettings = true;
                break;
            }
            if (!startServer(amplifier))
                return false;
        }
        return true;
    }

    // Restarts, while a command runs, the amplifiers that play it: gone (connections refused, the one open reset),
    // then back on the same port with the settings of their state file. The port is held meanwhile, so that nothing
    // else on this machine answers in its place.
    void scheduleRestarts(QObject* context) {
        for (Amplifier& amplifier : rack) {
            if (amplifier.fault->fault != Fault::Restart)
                continue;
            QTimer::singleShot(amplifier.restartAtMs, context, [this, &amplifier, context] {
                amplifier.server->close();
                amplifier.server.reset();
                amplifier.hold = std::make_unique<PortHold>(amplifier.options.port);
                restartFailed |= !amplifier.hold->held();
                QTimer::singleShot(amplifier.downMs, context,
                                   [this, &amplifier] { restartFailed |= !startServer(amplifier); });
            });
        }
    }

    CtlOutcome runAgainstRack(const QStringList& command) {
        QStringList arguments{"--json", "--timeout", timeoutMs, "--jobs", QString::number(amplifierCount)};
        arguments << command;
        for (int index = 0; index < amplifierCount; ++index)
            arguments << hostOf(index);
        QObject context;
        scheduleRestarts(&context);
        const CtlOutcome outcome = runCtl(arguments, 60000);
        // A restart still under way ends before the amplifiers are looked at.
        for (Amplifier& amplifier : rack) {
            if (!amplifier.server)
                restartFailed |= !startServer(amplifier);
        }
        return outcome;
    }

    // The verdicts that hold whatever the command: one result per amplifier in the order given, each failure with a
    // reason that standard error names too, and the exit status that the results call for.
    void checkCommonVerdicts(const CtlOutcome& outcome, bool& anyFailed) {
        const QJsonArray results = outcome.results();
        QVERIFY2(results.size() == amplifierCount, qPrintable(QStringLiteral("seed %1, round %2: %3 results\n%4")
                                                                  .arg(seed)
                                                                  .arg(round)
                                                                  .arg(results.size())
                                                                  .arg(outcome.standardError)));
        anyFailed = false;
        for (int index = 0; index < amplifierCount; ++index) {
            const QJsonObject result = results[index].toObject();
            QVERIFY2(result.value("host").toString() == hostOf(index), qPrintable(where(index)));
            if (result.value("ok").toBool())
                continue;
            anyFailed = true;
            const QString error = result.value("error").toString();
            QVERIFY2(!error.isEmpty(), qPrintable(where(index) + ": failed without a reason"));
            QVERIFY2(outcome.standardError.contains(hostOf(index) + ": "),
                     qPrintable(where(index) + ": not named on standard error\n" + outcome.standardError));
        }
        QVERIFY2(
            outcome.exitCode == (anyFailed ? 1 : 0),
            qPrintable(QStringLiteral("seed %1, round %2: exit status %3").arg(seed).arg(round).arg(outcome.exitCode)));
    }

    void checkVerdict(int index, Verdict expected, bool ok, const QString& said) {
        const bool allowed = expected == Verdict::Either || ok == (expected == Verdict::Done);
        QVERIFY2(allowed, qPrintable(where(index) + QStringLiteral(": said \"%1\"").arg(said)));
    }

    void checkUpdate(const CtlOutcome& outcome) {
        bool anyFailed = false;
        checkCommonVerdicts(outcome, anyFailed);
        if (QTest::currentTestFailed())
            return;
        for (int index = 0; index < amplifierCount; ++index) {
            const QJsonObject result = outcome.results()[index].toObject();
            const bool ok = result.value("ok").toBool();
            const QString said = ok ? result.value("result").toString() : result.value("error").toString();
            checkVerdict(index, rack[size_t(index)].fault->update, ok, said);
            if (QTest::currentTestFailed())
                return;
            const qint64 delivered = result.value("delivered_bytes").toInteger(-1);
            if (!ok) {
                // A failure never claims the whole update arrived.
                QVERIFY2(delivered >= 0 && delivered < updateBytes, qPrintable(where(index) + ": " + said));
                continue;
            }
            QVERIFY2(said == "delivered" && delivered == updateBytes, qPrintable(where(index) + ": " + said));
            const QString path = rack[size_t(index)].options.updateOut;
            auto written = [&path] {
                QFile out(path);
                return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
            };
            QTRY_VERIFY2_WITH_TIMEOUT(written() == expectedHex,
                                      qPrintable(where(index) + ": delivered, but its update file differs"), 5000);
        }
    }

    void checkRestore(const CtlOutcome& outcome) {
        bool anyFailed = false;
        checkCommonVerdicts(outcome, anyFailed);
        if (QTest::currentTestFailed())
            return;
        for (int index = 0; index < amplifierCount; ++index) {
            const QJsonObject result = outcome.results()[index].toObject();
            const bool ok = result.value("ok").toBool();
            checkVerdict(index, rack[size_t(index)].fault->restore, ok, result.value("error").toString());
            if (QTest::currentTestFailed())
                return;
            if (!ok)
                continue;
            QVERIFY2(result.value("differences").toArray().isEmpty(), qPrintable(where(index)));
            const AmplifierState& state = rack[size_t(index)].server->state();
            QVERIFY2(state == snapshotState,
                     qPrintable(where(index) + QStringLiteral(": restored, but the amplifier holds %1 (the snapshot "
                                                              "has %2, the round began with %3; ostrel-ctl said:\n%4)")
                                                   .arg(QString::fromLatin1(encodeSettings(state)),
                                                        QString::fromLatin1(encodeSettings(snapshotState)),
                                                        QString::fromLatin1(rack[size_t(index)].options.settings),
                                                        QString::fromUtf8(QJsonDocument(result).toJson()))));
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(folder.isValid());
        seed = chaosSeed();
        qInfo("chaos seed %u (OSTREL_CHAOS_SEED=%u repeats the run)", seed, seed);

        QByteArrayList records = dataRecords(updateRecords) << ":00000001FF";
        updatePath = folder.filePath("update.kvx");
        QVERIFY(fixtures::writeFile(updatePath, updateFile(records)));
        for (const QByteArray& line : std::as_const(records))
            expectedHex += line + "\r\n";

        // The snapshot: settings drawn from the seed, saved by the tool itself.
        QRandomGenerator random(seed);
        snapshotState = randomState(random);
        SimOptions options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.quiet = true;
        options.settings = encodeSettings(snapshotState);
        AmplifierServer server(options);
        QVERIFY(server.listen());
        snapshotPath = folder.filePath("snapshot.json");
        const CtlOutcome saved =
            runCtl({"save", QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), snapshotPath});
        QCOMPARE(saved.exitCode, 0);
    }

    void rackUnderChaos() {
        QRandomGenerator random(seed ^ 0x5eedu);
        for (round = 1; round <= rounds; ++round) {
            QVERIFY2(
                setUpRound(random),
                qPrintable(QStringLiteral("seed %1, round %2: an amplifier could not listen").arg(seed).arg(round)));
            checkUpdate(runAgainstRack({"update", updatePath}));
            if (QTest::currentTestFailed())
                return;
            checkRestore(runAgainstRack({"--allow-phantom", "restore", snapshotPath}));
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(!restartFailed, "a restarted amplifier could not listen on its port again");
        }
    }
};

QTEST_GUILESS_MAIN(TestCtlChaos)
#include "tst_ctlchaos.moc"
