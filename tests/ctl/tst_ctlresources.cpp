/*
 * Checks how the control program behaves when the number of files it may open is capped.
 * initTestCase writes an update file, starts one simulator serving the whole rack and collects one
 * host from each line it prints. Each aLowLimit row then runs the control program against every
 * host under that row's soft and hard limits. It checks each per-host result, the notice on
 * standard error and, for updates, every amplifier's output file.
 * noDescriptorIsNotTheAmplifiersFault instead runs one job in-process against an emulator while
 * the limit is zero.
 */
#include "CtlProcess.h"
#include "LoweredDescriptorLimit.h"
#include "SettingsJobs.h"
#include "UpdateFixtures.h"
#include "UpdateJob.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <sys/resource.h>

using fixtures::dataRecords;
using fixtures::updateFile;

// ostrel-ctl under a low limit on open files: it uses what the system allows, serves fewer amplifiers at once when
// even that is too little (and says so), and never blames an amplifier for a shortage of its own.
class TestCtlResources : public QObject {
    Q_OBJECT

    static constexpr int rack = 100;
    // Holds the update file and the simulator's outputs; the simulator and host list are shared by
    // every row and stopped only in cleanupTestCase.
    QTemporaryDir folder;
    QProcess sim;
    QStringList hosts;
    QString updatePath;
    QByteArray records; // what every amplifier writes to its --update-out file after the update

private slots:
    void initTestCase() {
        QVERIFY(folder.isValid());
        // 200 data records plus the closing record; the same lines build both the update file and
        // the expected output.
        const QByteArrayList lines = dataRecords(200) << ":00000001FF";
        updatePath = folder.filePath("fw.kvx");
        QVERIFY(fixtures::writeFile(updatePath, updateFile(lines)));
        for (const QByteArray& line : lines)
            records += line + "\r\n";

        // Port 0 lets the system pick free ports, so the hosts are known only from what the
        // simulator prints. The test expects per-amplifier files rack-1.hex to rack-100.hex from
        // the rack.hex name.
        sim.start(QStringLiteral(OSTREL_SIM_PATH),
                  {"--listen", "127.0.0.1:0", "--count", QString::number(rack), "--quiet", "--update-idle", "300",
                   "--update-out", folder.filePath("rack.hex")});
        QVERIFY(sim.waitForStarted(5000));
        // Each announced line ends with the host as its last space-separated field; each line may
        // take up to 20 seconds to arrive.
        while (hosts.size() < rack) {
            QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine() || sim.waitForReadyRead(100); }, 20000));
            hosts << QString::fromLocal8Bit(sim.readLine()).trimmed().section(' ', -1);
        }
    }
    void cleanupTestCase() {
        sim.terminate();
        sim.waitForFinished(5000);
    }

    void aLowLimit_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("soft");
        QTest::addColumn<int>("hard");
        QTest::addColumn<bool>("lowered"); // whether --jobs must be lowered, said on standard error

        // A low soft limit under a high hard one is raised; a low hard limit bounds the amplifiers served at once.
        // clang-format off
        QTest::newRow("get, soft limit low")    << "get"    << 40 << 4096 << false;
        // With --jobs 100 and both limits at 40, raising the soft limit to the hard one still
        // leaves too few files, so the jobs must drop.
        QTest::newRow("get, hard limit low")    << "get"    << 40 << 40   << true;
        QTest::newRow("update, soft limit low") << "update" << 40 << 4096 << false;
        QTest::newRow("update, hard limit low") << "update" << 40 << 40   << true;
        // clang-format on
    }
    void aLowLimit() {
        QFETCH(QString, command);
        QFETCH(int, soft);
        QFETCH(int, hard);
        QFETCH(bool, lowered);
        rlimit own{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
        // An unprivileged process cannot raise its hard limit, so a row above it could not be set
        // up for the child.
        if (rlim_t(hard) > own.rlim_max)
            QSKIP("this process's hard limit on open files is below the row's");
        // Outputs from an earlier row are removed so they cannot pass this row's byte-for-byte
        // check.
        for (int number = 1; number <= rack; ++number)
            QFile::remove(folder.filePath(QStringLiteral("rack-%1.hex").arg(number)));

        QStringList arguments{"--json", "--jobs", QString::number(rack), command};
        if (command == "update")
            arguments << updatePath;
        // Waits up to 120 seconds; the row's limits apply only to the child process.
        const CtlOutcome run = runCtl(arguments + hosts, 120000, {}, rlimit{rlim_t(soft), rlim_t(hard)});
        QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
        const QJsonArray results = run.results();
        QCOMPARE(results.size(), rack);
        // Results must come back in the order the hosts were given, even when fewer run at once.
        for (int index = 0; index < rack; ++index) {
            const QJsonObject result = results.at(index).toObject();
            QVERIFY2(result.value("ok").toBool(), qPrintable(result.value("error").toString()));
            QCOMPARE(result.value("host").toString(), hosts[index]);
        }
        // The literal 40 matches because every row uses 40 as its soft limit.
        QCOMPARE(run.standardError.contains(QRegularExpression("--jobs lowered to \\d+: the limit of 40 open files")),
                 lowered);
        if (command != "update")
            return;
        // Every amplifier reported delivered holds the update byte for byte.
        for (int number = 1; number <= rack; ++number) {
            QFile out(folder.filePath(QStringLiteral("rack-%1.hex").arg(number)));
            // The file may appear only after the control program has reported, hence the short
            // wait.
            QVERIFY2(QTest::qWaitFor([&] { return out.exists(); }, 5000), qPrintable(out.fileName()));
            QVERIFY2(out.open(QIODevice::ReadOnly), qPrintable(out.fileName()));
            QVERIFY2(out.readAll() == records, qPrintable(out.fileName()));
        }
    }

    // Without a descriptor to connect with, the amplifier is not blamed: the result says whose shortage it is.
    void noDescriptorIsNotTheAmplifiersFault_data() {
        QTest::addColumn<CtlCommand>("command");
        QTest::newRow("get") << CtlCommand::Get;
        QTest::newRow("update") << CtlCommand::Update;
    }
    void noDescriptorIsNotTheAmplifiersFault() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizers test memory through a pipe, which cannot be made without a free descriptor");
#endif
        QFETCH(CtlCommand, command);
        SimOptions amplifier;
        amplifier.address = QHostAddress::LocalHost;
        amplifier.port = 0;
        amplifier.quiet = true;
        auto server = startEmulator(amplifier);
        QVERIFY(server);
        // Must stay empty: a connection would mean the job got a descriptor after all.
        QSignalSpy connected(server.get(), &AmplifierServer::clientConnected);
        QString error;
        const std::optional<HostAddress> host = parseHost(hostOf(*server), error);
        QVERIFY2(host, qPrintable(error));
        CtlOptions options;
        options.command = command;
        const Transcript quiet(false);
        // Opened before the limit drops, so progress output needs no new descriptor.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> progressFile(std::tmpfile(), &std::fclose);
        QVERIFY(progressFile);
        UpdateProgress progress(progressFile.get());
        std::unique_ptr<HostJob> job;
        if (command == CtlCommand::Update)
            job = std::make_unique<UpdateJob>(*host, options, quiet, QByteArray(26, '\0'), progress);
        else
            job = std::make_unique<GetJob>(*host, options, quiet);
        QSignalSpy finished(job.get(), &HostJob::finished);
        {
            // The lowered limit lives only for this block, which covers starting the job and
            // waiting for it.
            LoweredDescriptorLimit limit(0);
            QVERIFY(limit.ok());
            job->start();
            // finished may already have been emitted inside start(), so the spy is checked before
            // waiting.
            QVERIFY(!finished.isEmpty() || finished.wait(5000));
        }
        QVERIFY(!job->result().ok);
        QCOMPARE(job->result().error, QStringLiteral("ostrel-ctl ran out of file descriptors"));
        QCOMPARE(connected.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCtlResources)
#include "tst_ctlresources.moc"
