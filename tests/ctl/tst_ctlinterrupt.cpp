/*
 * Starts ostrel-ctl as a separate process against emulators that delay their replies, sends it
 * SIGINT or SIGTERM while amplifiers are being served, and checks its exit status, standard error
 * and results. slowRack builds the delayed emulators and hostsOf turns them into command-line
 * hosts. RunningCtl owns the QProcess, delivers signals with kill and gathers standard error as it
 * arrives. Each test waits on clientConnected spies until the wanted amplifiers are under way
 * before it signals, so the signal arrives in the middle of a run.
 */
#include "CtlProcess.h"
#include "UpdateFixtures.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <csignal>
#include <vector>

namespace {

// Amplifiers that answer "dump" only after `replyDelayMs`, so that a run is still under way when a signal comes.
std::vector<std::unique_ptr<AmplifierServer>> slowRack(int count, int replyDelayMs) {
    // Emulators stay in the order they were started, which is the order their hosts are passed and
    // their results checked.
    std::vector<std::unique_ptr<AmplifierServer>> rack;
    for (int i = 0; i < count; ++i) {
        // Each emulator gets the loopback options with only the reply delay changed.
        SimOptions options = loopbackEmulatorOptions();
        options.replyDelayMs = replyDelayMs;
        rack.push_back(startEmulator(options));
    }
    return rack;
}

// Hosts in rack order, ready to be appended to the arguments.
QStringList hostsOf(const std::vector<std::unique_ptr<AmplifierServer>>& rack) {
    QStringList hosts;
    for (const auto& server : rack)
        hosts << hostOf(*server);
    return hosts;
}

// ostrel-ctl started and left running, so that the test can signal it.
struct RunningCtl {
    // The child is only started through start; nothing waits for it or kills it except the methods
    // below.
    QProcess process;
    // Standard error gathered across calls, because each read drains only what the process has
    // written so far.
    QString standardError;

    // Returns false when the program has not started within 5 seconds.
    bool start(const QStringList& arguments) {
        process.start(ctlProgram(), arguments);
        return process.waitForStarted(5000);
    }
    // Delivers the signal to the child's process id with POSIX kill; the return value of kill is
    // ignored.
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    // Polls for up to 10 seconds and appends new output on each try. Earlier text stays in
    // standardError, so a message split across two reads still matches.
    bool waitForMessage(const QString& part) {
        return QTest::qWaitFor(
            [&] {
                standardError += QString::fromLocal8Bit(process.readAllStandardError());
                return standardError.contains(part);
            },
            10000);
    }
    // The state is checked first because a finished signal emitted before the spy existed would
    // not be counted, and wait would then time out.
    bool waitForEnd(int timeoutMs) {
        QSignalSpy finished(&process, &QProcess::finished);
        return process.state() == QProcess::NotRunning || finished.wait(timeoutMs);
    }
    // Output that is not a JSON object yields an empty QJsonObject, so later lookups fail their
    // comparisons instead of crashing.
    QJsonObject document() { return QJsonDocument::fromJson(process.readAllStandardOutput()).object(); }
};

} // namespace

// SIGINT and SIGTERM during a run: no further amplifier is started, those under way end as they would, every
// amplifier is in the results, and the exit status names the signal; a second signal ends the run at once.
class TestCtlInterrupt : public QObject {
    Q_OBJECT

private slots:
    void firstSignalLetsTheRunningOnesEnd_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("name");

        // The expected statuses are 128 plus the signal number: SIGINT is 2, so 130, and SIGTERM
        // is 15, so 143.
        QTest::newRow("SIGINT") << SIGINT << 130 << "SIGINT";
        QTest::newRow("SIGTERM") << SIGTERM << 143 << "SIGTERM";
    }
    void firstSignalLetsTheRunningOnesEnd() {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        QFETCH(QString, name);
        // Five emulators that each answer after 1500 ms; with --jobs 2 only the first two are
        // under way when the signal comes.
        const auto rack = slowRack(5, 1500);
        QSignalSpy firstConnected(rack[0].get(), &AmplifierServer::clientConnected);
        QSignalSpy secondConnected(rack[1].get(), &AmplifierServer::clientConnected);
        // Held through shared_ptr because QSignalSpy is a QObject and cannot be copied into a
        // QList.
        QList<std::shared_ptr<QSignalSpy>> laterConnected;
        for (int i = 2; i < 5; ++i)
            laterConnected << std::make_shared<QSignalSpy>(rack[i].get(), &AmplifierServer::clientConnected);

        RunningCtl ctl;
        // --timeout 10000 is well above the 1500 ms delay, so the two under way end with a normal
        // answer.
        QVERIFY(ctl.start(QStringList{"--json", "--jobs", "2", "--timeout", "10000", "get"} + hostsOf(rack)));
        // The signal is sent only once both of the first two amplifiers are connected.
        QTRY_VERIFY_WITH_TIMEOUT(firstConnected.size() == 1 && secondConnected.size() == 1, 10000);
        ctl.signal(signal);
        // This message shows the first signal was taken as a request to stop starting amplifiers,
        // not as a reason to exit.
        QVERIFY2(ctl.waitForMessage(name + ": starting no further amplifier"), qPrintable(ctl.standardError));
        QVERIFY(ctl.waitForEnd(20000));
        QCOMPARE(ctl.process.exitCode(), exitCode);

        const QJsonObject document = ctl.document();
        QCOMPARE(document.value("error").toString(), "interrupted by " + name);
        const QJsonArray results = document.value("results").toArray();
        // All five are listed, including the three that never started.
        QCOMPARE(results.size(), 5);
        for (int i = 0; i < 5; ++i) {
            const QJsonObject result = results[i].toObject();
            QCOMPARE(result.value("host").toString(), hostOf(*rack[i]));
            QCOMPARE(result.value("ok").toBool(), i < 2); // the two under way got their answer
            if (i >= 2)
                QCOMPARE(result.value("error").toString(), "not started");
        }
        // None of the later three was ever contacted.
        for (const auto& connected : laterConnected)
            QCOMPARE(connected->size(), 0);
        // Takes in whatever standard error was written after the last waitForMessage, up to the
        // exit.
        ctl.standardError += QString::fromLocal8Bit(ctl.process.readAllStandardError());
        QVERIFY2(ctl.standardError.contains("interrupted by " + name + ": 3 of 5 amplifiers not started"),
                 qPrintable(ctl.standardError));
    }

    // An update under way is not cut by the first signal: it is delivered whole.
    void anUpdateUnderWayIsDeliveredWhole() {
        QTemporaryDir folder;
        // A large update, 2000 data records and then the end record, which keeps the transfer
        // going while the signal arrives.
        const QByteArrayList records = fixtures::dataRecords(2000) << ":00000001FF";
        const QString file = folder.filePath("update.kvx");
        QVERIFY(fixtures::writeFile(file, fixtures::updateFile(records)));
        // Three emulators with a 300 ms reply delay; with --jobs 1 they are served one after
        // another.
        const auto rack = slowRack(3, 300);
        QSignalSpy connected(rack[0].get(), &AmplifierServer::clientConnected);
        QSignalSpy updates(rack[0].get(), &AmplifierServer::updateFinished);
        QSignalSpy thirdConnected(rack[2].get(), &AmplifierServer::clientConnected);

        RunningCtl ctl;
        // Without --json, standard output is a table that is checked line by line below.
        QVERIFY(ctl.start(QStringList{"--jobs", "1", "update", file} + hostsOf(rack)));
        // SIGTERM is sent as soon as the first amplifier connects, while its update is under way.
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() == 1, 10000);
        ctl.signal(SIGTERM);
        QVERIFY(ctl.waitForEnd(20000));
        QCOMPARE(ctl.process.exitCode(), 143);
        const QStringList table =
            QString::fromLocal8Bit(ctl.process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // A header line and one row per host; the header itself is not checked.
        QCOMPARE(table.size(), 4);
        // simplified collapses the column padding to single blanks.
        QCOMPARE(table[1].simplified(), hostOf(*rack[0]) + " delivered");
        QCOMPARE(table[2].simplified(), hostOf(*rack[1]) + " not started");
        QCOMPARE(table[3].simplified(), hostOf(*rack[2]) + " not started");
        QTRY_COMPARE(updates.size(), 1);
        // The emulator saw the end record, so the file arrived whole and was not cut off at the
        // signal.
        QCOMPARE(updates[0][0].value<ReceivedUpdate>().end, ReceivedUpdate::End::EndOfFileRecord);
        QCOMPARE(thirdConnected.size(), 0);
    }

    // The second signal does not wait for an amplifier that is slow to answer.
    void secondSignalEndsAtOnce() {
        // Answers come only after 8 seconds, so an amplifier is certain to be waiting when the
        // signals come.
        const auto rack = slowRack(2, 8000);
        QSignalSpy connected(rack[0].get(), &AmplifierServer::clientConnected);
        RunningCtl ctl;
        // The 20-second --timeout is longer than the reply delay, so only the second signal can
        // end the wait early.
        QVERIFY(ctl.start(QStringList{"--json", "--jobs", "1", "--timeout", "20000", "get"} + hostsOf(rack)));
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() == 1, 10000);
        ctl.signal(SIGINT);
        // The second signal is held back until the first has been handled, because two standard
        // signals that are pending together can merge into one.
        QVERIFY2(ctl.waitForMessage("SIGINT: starting no further amplifier"), qPrintable(ctl.standardError));
        ctl.signal(SIGINT);
        QVERIFY(ctl.waitForEnd(6000)); // well before the amplifier's answer at 8 s
        // The exit status still names SIGINT after an immediate end.
        QCOMPARE(ctl.process.exitCode(), 130);
        const QJsonArray results = ctl.document().value("results").toArray();
        QCOMPARE(results.size(), 2);
        // The amplifier that was cut off is reported as "interrupted", which differs from the "not
        // started" of the one that was never begun.
        QCOMPARE(results[0].toObject().value("error").toString(), "interrupted");
        QCOMPARE(results[1].toObject().value("error").toString(), "not started");
    }
};

// A QCoreApplication is enough; QProcess signals and QSignalSpy waits need its event loop.
QTEST_GUILESS_MAIN(TestCtlInterrupt)
#include "tst_ctlinterrupt.moc"
