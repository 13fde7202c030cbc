/*
 * Tests that run the control program as its own process for its check and update commands, and
 * compare its exit code, text and JSON output against update files written into a temporary
 * folder. initTestCase must run first: it creates the folder and the full-size good file that
 * later slots share through goodFile and goodRecords. Update tests start an emulated amplifier in
 * this process with fault flags, run the program against its host, and then compare what the
 * emulator received and reported. Other tests cover a peer that closes or resets mid-transfer, a
 * file rejected before any connection, and a rack of eight amplifiers served by a separate
 * emulator process.
 */
#include "CtlProcess.h"
#include "SettlingPeer.h"
#include "UpdateFixtures.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

using fixtures::dataRecords;
using fixtures::framesOf;
using fixtures::header;
using fixtures::recordLine;
using fixtures::updateFile;

namespace {

// Appended as the last record of the good file; update() expects the emulator to report an end by
// this record.
const QByteArray endOfFile = ":00000001FF";

// Fault flags come from the emulator's own option parser. Address, port, settings and quiet are
// then overridden, so every test gets loopback on a port the system picks and the example
// settings.
SimOptions emulatorOptions(const QStringList& flags) {
    SimOptions options = parseSimOptions(flags).options;
    options.address = QHostAddress::LocalHost;
    options.port = 0;
    options.settings = exampleSettings;
    options.quiet = true;
    options.updateIdleMs = 300;
    return options;
}

} // namespace

// check and update, run as the program: the file's verdict, and updates to emulators that play their faults, one or
// a whole rack at once.
class TestCtlUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // Holds 8191 data records plus endOfFile, so 8192 records. With the header frame, that is 8193
    // frames of 26 bytes, 213018 bytes, the total the update rows expect.
    QString goodFile;
    QByteArrayList goodRecords;

    // Returns an empty path when the write fails, so callers can check with isEmpty.
    QString writeUpdate(const QString& name, const QByteArray& content) {
        const QString path = folder.filePath(name);
        return fixtures::writeFile(path, content) ? path : QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(folder.isValid());
        goodRecords = dataRecords(8191) << endOfFile;
        goodFile = writeUpdate("good.kvx", updateFile(goodRecords));
        QVERIFY(!goodFile.isEmpty());
    }

    // "FILE" in an output is replaced by the written file's path in check(). Frames are one per
    // record plus the header frame: "good" has 2 records, giving 3 frames × 26 = 78 bytes, and
    // "header only" gives 1 × 26 = 26.
    void check_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output"); // standard output, or the message on standard error

        const QByteArray abcd = ":02000000ABCD86";
        // clang-format off
        QTest::newRow("good")              << updateFile({abcd, endOfFile})                  << 0 << "header: Vaq Systems Kavri2 1.02.03\nrecords: 2\nbytes an update sends: 78 (3 frames of 26 bytes)\n";
        QTest::newRow("header only")       << updateFile({})                                 << 0 << "header: Vaq Systems Kavri2 1.02.03\nrecords: 0\nbytes an update sends: 26 (1 frames of 26 bytes)\n";
        QTest::newRow("header not stored") << updateFile({abcd}, "Vaq Systems Other 0.00.001") << 0 << "header: Vaq Systems Other 0.00.001\n  (not stored: the header frame is sent as it was before, 26 zero bytes)\n";
        QTest::newRow("not an update")     << updateFile({abcd}, "Vaq short")                << 3 << "FILE, line 1: Not a valid Kavri update";
        QTest::newRow("empty line")        << updateFile({abcd, abcd}) + "\r\n"              << 3 << "FILE, line 4: Oh dear, file not good";
        QTest::newRow("checksum")          << updateFile({abcd, ":02000000ABCD87"})          << 3 << "FILE, line 3:   File checksum error\nPlease download again134";
        QTest::newRow("27 record bytes")   << updateFile({recordLine(QByteArray(27, '\x01'))}) << 3 << "FILE, line 2: the import stops here without a message";
        QTest::newRow("count byte 23")     << updateFile({abcd, recordLine(QByteArray(1, '\x17') + QByteArray(25, '\x01'))}) << 3 << "FILE, line 3: Line 3 of the update file cannot be sent";
        QTest::newRow("count unlike line") << updateFile({recordLine(QByteArray::fromHex("0300000001"))}) << 3 << "FILE, line 2: Line 2 of the update file cannot be sent";
        QTest::newRow("lower-case digits") << updateFile({":080000001a1a1a1a1a1a1a1a28", endOfFile}) << 3 << "FILE, line 2: Line 2 of the update file cannot be sent";
        QTest::newRow("empty file")        << QByteArray()                                   << 3 << "FILE: the file holds no header line";
        // clang-format on
    }
    // A zero exit is checked against standard output only, with standard error empty. A failure
    // must appear on standard error after the "ostrel-ctl: " prefix, with nothing on standard
    // output, and is checked again with --json for ok false and the same error text.
    void check() {
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        // The data tag goes into the file name so that each row writes and checks a file of its
        // own.
        const QString path = writeUpdate(QStringLiteral("check %1.kvx").arg(QTest::currentDataTag()), content);
        output.replace("FILE", path);

        const CtlOutcome outcome = runCtl({"check", path});
        QCOMPARE(outcome.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY2(QString::fromLocal8Bit(outcome.standardOutput).startsWith(output),
                     outcome.standardOutput.constData());
            QCOMPARE(outcome.standardError, QString());
        } else {
            QVERIFY2(outcome.standardError.startsWith("ostrel-ctl: " + output), qPrintable(outcome.standardError));
            QCOMPARE(outcome.standardOutput, QByteArray());
            const CtlOutcome json = runCtl({"--json", "check", path});
            QCOMPARE(json.exitCode, exitCode);
            QCOMPARE(json.result().value("ok").toBool(), false);
            QVERIFY(json.result().value("error").toString().startsWith(output));
        }
    }

    // 8192 records are 8191 data records plus endOfFile; the byte count adds the header frame,
    // 8193 × 26.
    void checkOfTheFullFileInJson() {
        const CtlOutcome outcome = runCtl({"--json", "check", goodFile});
        QCOMPARE(outcome.exitCode, 0);
        const QJsonObject result = outcome.result();
        QCOMPARE(result.value("ok").toBool(), true);
        QCOMPARE(result.value("header").toString(), QString::fromLatin1(header));
        QCOMPARE(result.value("records").toInt(), 8192);
        QCOMPARE(result.value("bytes").toInt(), 8193 * 26);
    }

    void update_data() {
        QTest::addColumn<QStringList>("emulatorFlags");
        QTest::addColumn<QStringList>("ctlFlags");
        QTest::addColumn<int>("exitCode");
        // update() anchors this expression with ^ and $, so it must match the whole result.
        QTest::addColumn<QString>("outcome"); // the result column; a regular expression

        // clang-format off
        QTest::newRow("plain")               << QStringList{}                                   << QStringList{}                    << 0 << "delivered";
        QTest::newRow("chunk 1")             << QStringList{"--chunk", "1"}                     << QStringList{}                    << 0 << "delivered";
        QTest::newRow("noise")               << QStringList{"--noise", "--noise-interval", "20"} << QStringList{}                   << 0 << "delivered";
        QTest::newRow("no ack")              << QStringList{"--no-ack"}                         << QStringList{}                    << 0 << "delivered";
        QTest::newRow("ack delay")           << QStringList{"--ack-delay", "3000"}              << QStringList{}                    << 0 << "delivered";
        // The emulator delays its reply by 800, more than the 300 given to the program as
        // --timeout.
        QTest::newRow("no settings reply")   << QStringList{"--reply-delay", "800"}             << QStringList{"--timeout", "300"}  << 1 << "not answering";
        QTest::newRow("drop after the dump") << QStringList{"--drop-after", "1"}                << QStringList{}                    << 1 << "lost link after \\d+ of 213018 bytes";
        QTest::newRow("drop mid-update")     << QStringList{"--drop-update-after", "100000"}    << QStringList{}                    << 1 << "lost link after \\d+ of 213018 bytes";
        // "closed" is a marker for update(), which removes it from the flags and points the
        // program at a port nothing listens on.
        QTest::newRow("closed port")         << QStringList{}                                   << QStringList{"closed"}            << 1 << "refused";
        // clang-format on
    }
    void update() {
        QFETCH(QStringList, emulatorFlags);
        QFETCH(QStringList, ctlFlags);
        QFETCH(int, exitCode);
        QFETCH(QString, outcome);
        auto server = startEmulator(emulatorOptions(emulatorFlags));
        QVERIFY(server);
        // The spy is set before the program runs so that an updateFinished emitted during the run
        // is counted.
        QSignalSpy finished(server.get(), &AmplifierServer::updateFinished);
        QString host = hostOf(*server);
        // removeAll returns how many it removed; removing the marker also keeps it out of the
        // program's arguments.
        if (ctlFlags.removeAll("closed"))
            host = QStringLiteral("127.0.0.1:%1").arg(closedPort());

        const CtlOutcome run = runCtl(QStringList{"--json"} << ctlFlags << "update" << goodFile << host);
        QCOMPARE(run.exitCode, exitCode);
        const QJsonObject result = run.result();
        const QString got = result.value("result").toString();
        QVERIFY2(QRegularExpression("^" + outcome + "$").match(got).hasMatch(), qPrintable(got));
        QCOMPARE(result.value("total_bytes").toInt(), 8193 * 26);
        if (exitCode != 0) {
            // A failed host is also reported on standard error as "host: result".
            QVERIFY2(run.standardError.contains(host + ": " + got), qPrintable(run.standardError));
            return;
        }
        QCOMPARE(result.value("delivered_bytes").toInt(), 8193 * 26);
        QCOMPARE(result.value("raw").toString(), QString::fromLatin1(exampleSettings));
        // Polled, since the emulator may signal the finished update only after the program has
        // exited.
        QTRY_COMPARE(finished.size(), 1);
        // Only the last 213018 bytes received are compared, leaving out whatever the emulator
        // received before the update frames.
        QCOMPARE(server->received().right(8193 * 26), framesOf(updateFile(goodRecords)));
        QCOMPARE(finished.at(0).at(0).value<ReceivedUpdate>().end, ReceivedUpdate::End::EndOfFileRecord);
    }

    // An amplifier that closes the link right after its settings reply never has the update, whatever the socket
    // handed to the system: at most what its end acknowledged before it closed, and nothing, said so, when it had
    // closed before the update began. A busy amplifier closes late, when the update has had time to arrive: what its
    // small buffer held was acknowledged and thrown away, never the whole update.
    void anAmplifierThatClosedAfterTheSettingsHasNoUpdate_data() {
        // The busy time is spent in a slot on settingsSent, which blocks the thread that emitted
        // it.
        QTest::addColumn<int>("busyMs"); // how long the amplifier is busy between its settings reply and the close
        QTest::newRow("closes at once") << 0;
        QTest::newRow("busy for 300 ms") << 300;
    }
    void anAmplifierThatClosedAfterTheSettingsHasNoUpdate() {
        QFETCH(int, busyMs);
        // An update that the system's own receive buffer would hold whole.
        const QString file = writeUpdate("small.kvx", updateFile(dataRecords(2000) << endOfFile));
        // 2000 data records plus endOfFile plus the header frame give 2002 frames, 2002 × 26 =
        // 52052 bytes.
        const int total = 2002 * 26;
        // Repeated three times, because the bytes accepted before the close vary with timing.
        for (int round = 0; round < 3; ++round) {
            auto server = startEmulator(emulatorOptions({"--drop-after", "1"}));
            QVERIFY(server);
            if (busyMs > 0)
                connect(server.get(), &AmplifierServer::settingsSent, this, [busyMs] { QThread::msleep(busyMs); });
            const CtlOutcome run = runCtl({"--json", "update", file, hostOf(*server)});
            const QJsonObject result = run.result();
            // A missing field reads as -1 and so fails the range check below.
            const int delivered = result.value("delivered_bytes").toInt(-1);
            const QString error = result.value("error").toString();
            QVERIFY2(run.exitCode == 1, qPrintable(result.value("result").toString()));
            QVERIFY2(delivered >= 0 && delivered < total, qPrintable(error));
            QCOMPARE(result.value("result").toString(),
                     QStringLiteral("lost link after %1 of %2 bytes").arg(delivered).arg(total));
            // When the program says the link closed before the update began, it must count nothing
            // delivered.
            if (error.endsWith("the amplifier closed the link before the update began"))
                QCOMPARE(delivered, 0);
            // Whatever was acknowledged, the emulator must not hold a finished update.
            QVERIFY2(server->updates().isEmpty(), qPrintable(error));
        }
    }

    // An amplifier that acknowledged all but the last frame when its link broke did not get the update: the
    // program waits for the acknowledgement of the last byte. The peer takes in what its small buffer holds and then
    // resets the link; an update sized one frame beyond what it took leaves part of the last frame unacknowledged
    // (what the buffer holds may vary a little from run to run, so the size is found again until it fits).
    void lastFrameUnacknowledgedIsNotDelivered() {
        QString file = goodFile;
        qint64 total = 8193 * 26;
        for (int attempt = 1; attempt <= 6; ++attempt) {
            // A fresh peer for each attempt, since each one takes a different update size.
            SettlingPeer peer("dabc" + exampleSettings, 800);
            QVERIFY(peer.listenWithSmallBuffer());
            const CtlOutcome run =
                runCtl({"--json", "update", file, QStringLiteral("127.0.0.1:%1").arg(peer.serverPort())});
            const qint64 held = peer.held();
            const QString outcome = run.result().value("result").toString();
            // The wanted case: the peer held part of the last frame, total − 26 ≤ held < total.
            if (held < total && held >= total - 26) {
                QVERIFY2(peer.hasReset(), qPrintable(outcome));
                QCOMPARE(run.exitCode, 1);
                QVERIFY2(outcome.startsWith(QStringLiteral("lost link after %1 of %2 bytes").arg(held).arg(total)),
                         qPrintable(outcome));
                QCOMPARE(run.result().value("delivered_bytes").toInteger(), held);
                return;
            }
            qInfo("attempt %d: the peer held %lld of %lld bytes (%s)", attempt, held, total, qPrintable(outcome));
            // The next file is sized one frame beyond what the peer held: held 52000 gives 2000 +
            // 1 = 2001 frames, so 1999 data records, endOfFile and the header frame. At least 2
            // frames keeps the data record count from going negative.
            const qint64 frames = std::max<qint64>(held / 26 + 1, 2);
            total = frames * 26;
            file = writeUpdate(QStringLiteral("one frame beyond %1.kvx").arg(attempt),
                               updateFile(dataRecords(int(frames) - 2) << endOfFile));
            QVERIFY(!file.isEmpty());
        }
        QFAIL("the peer's buffer never ended within the last frame of an update");
    }

    // A file that fails its check must stop the program with exit 3 before it connects anywhere.
    void aRejectedFileSendsNothing() {
        auto server = startEmulator(emulatorOptions({}));
        QVERIFY(server);
        QSignalSpy connected(server.get(), &AmplifierServer::clientConnected);
        const QString path = writeUpdate("bad.kvx", updateFile({":02000000ABCD86", ":02000000ABCD87"}));
        const CtlOutcome outcome = runCtl({"update", path, hostOf(*server)});
        QCOMPARE(outcome.exitCode, 3);
        QVERIFY2(outcome.standardError.contains(path + ", line 3:   File checksum error"),
                 qPrintable(outcome.standardError));
        // No connection means the emulator was sent nothing at all.
        QCOMPARE(connected.size(), 0);
    }

    // A rack of eight emulated amplifiers in one emulator process, the eighth dropping the link mid-update: seven
    // get the update byte for byte, the eighth is named with what it got, and the exit status says so.
    void aFleetWithOneDroppingMidUpdate() {
        // The emulator runs as its own process serving eight amplifiers. Only the eighth drops the
        // link after 100000 update bytes, and each amplifier writes what it received to
        // fleet-N.hex.
        QProcess sim;
        sim.start(QStringLiteral(OSTREL_SIM_PATH),
                  {"--listen", "127.0.0.1:0", "--count", "8", "--quiet", "--update-idle", "300", "--update-out",
                   folder.filePath("fleet.hex"), "--only", "8", "--drop-update-after", "100000"});
        QVERIFY(sim.waitForStarted(5000));
        QStringList hosts;
        // Each amplifier announces itself on a line of its own; the host is taken as the line's
        // last word.
        while (hosts.size() < 8) {
            QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine() || sim.waitForReadyRead(100); }, 10000));
            const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
            hosts << line.section(' ', -1);
        }

        // Three hosts at a time, so the eight hosts take several rounds.
        const CtlOutcome run = runCtl(QStringList{"--jobs", "3", "update", goodFile} << hosts);
        QCOMPARE(run.exitCode, 1);
        const QStringList table = QString::fromLocal8Bit(run.standardOutput).split('\n', Qt::SkipEmptyParts);
        // One heading line plus a row for each of the eight hosts.
        QCOMPARE(table.size(), 9);
        QVERIFY(table[0].startsWith("HOST"));
        for (int number = 1; number <= 7; ++number)
            QCOMPARE(table[number].simplified(), hosts[number - 1] + " delivered");
        const QRegularExpressionMatch lost =
            QRegularExpression("^(\\S+) lost link after (\\d+) of 213018 bytes$").match(table[8].simplified());
        QVERIFY2(lost.hasMatch(), qPrintable(table[8]));
        QCOMPARE(lost.captured(1), hosts[7]);
        // Counted up to the reset: at least the header frame and the 100000 bytes the eighth took before it.
        QVERIFY2(lost.captured(2).toInt() >= 26 + 100000 && lost.captured(2).toInt() < 213018, qPrintable(table[8]));

        // Terminated first so that the emulator's output files are complete before they are read.
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
        // Rebuilds the expected file content: each good record followed by CRLF.
        QByteArray records;
        for (const QByteArray& line : goodRecords)
            records += line + "\r\n";
        for (int number = 1; number <= 7; ++number) {
            QFile out(folder.filePath(QStringLiteral("fleet-%1.hex").arg(number)));
            QVERIFY2(out.open(QIODevice::ReadOnly), qPrintable(out.fileName()));
            QVERIFY2(out.readAll() == records, qPrintable(out.fileName()));
        }
        QFile eighth(folder.filePath("fleet-8.hex"));
        QVERIFY(eighth.open(QIODevice::ReadOnly));
        // The eighth amplifier's file holds 100000 / 26 = 3846 lines, one for each whole frame it
        // took.
        QCOMPARE(eighth.readAll().count('\n'), 100000 / 26);
    }
};

QTEST_GUILESS_MAIN(TestCtlUpdate)
#include "tst_ctlupdate.moc"
