#include "CtlProcess.h"
#include "ExampleSettings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

// ostrel-ctl scan on a network of the test's own: a private network namespace whose loopback carries 20 addresses,
// 10.9.0.1 to 10.9.0.20, with amplifiers, a busy amplifier and a service that is no amplifier among them. The rest of
// 10.9.0.0/24 is routed into the loopback, where nothing answers, as absent hosts on a real network do not. No
// packet leaves the namespace. That needs root; elsewhere every test is skipped with the reason.

namespace {

QString enterPrivateNetwork() {
    if (::geteuid() != 0)
        return QStringLiteral("a private network namespace needs root (run as root, as CI does)");
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("cannot make a private network namespace: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

QString inNamespaceProblem; // set by main()

QString runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000))
        return QStringLiteral("%1 %2: %3").arg(program, arguments.join(u' '), tool.errorString());
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("%1 %2: %3").arg(program, arguments.join(u' '), QString::fromLocal8Bit(tool.readAll()));
    return {};
}

const QByteArray zeroSettings(28, '0');

// Where the emulators stand, each an ostrel-sim process of its own.
struct Placement {
    const char* endpoint;
    const QByteArray& settings;
};
// clang-format off
const Placement amplifierPlacements[] = {
    {"10.9.0.2:10001",  exampleSettings},
    {"10.9.0.5:10001",  zeroSettings},
    {"10.9.0.5:10002",  exampleSettings},
    {"10.9.0.11:10002", exampleSettings},
    {"10.9.0.17:10001", exampleSettings}, // held by a client of the test's: busy
};
// clang-format on
const QString busyEndpoint = QStringLiteral("10.9.0.17:10001");
const QString otherServiceAddress = QStringLiteral("10.9.0.8"); // port 10001, no amplifier

// The settings line a scan prints for these settings.
QString shortForm(const QByteArray& settings) {
    return settings == exampleSettings
               ? QStringLiteral("gain 12 30 0 66, limit 18 0 9 17, limiter on off on off, phantom on off off off, "
                                "pad off on on off, filter off on off off")
               : QStringLiteral("gain 0 0 0 0, limit 0 0 0 0, limiter off off off off, phantom off off off off, "
                                "pad off off off off, filter off off off off");
}

// Runs ostrel-ctl to its end; with `descriptorLimit`, under that soft and hard limit on open descriptors.
CtlOutcome runScan(const QStringList& arguments, rlim_t descriptorLimit = 0) {
    return runCtl(arguments, 60000, {},
                  descriptorLimit > 0 ? std::optional(rlimit{descriptorLimit, descriptorLimit}) : std::nullopt);
}

} // namespace

class TestCtlScan : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    std::vector<std::unique_ptr<QProcess>> emulators;
    QTcpServer otherService;
    QList<QTcpSocket*> otherServiceClients;
    std::unique_ptr<QTcpSocket> holder; // the client that keeps the busy amplifier

    bool holdBusyAmplifier() {
        holder = std::make_unique<QTcpSocket>();
        holder->connectToHost(QHostAddress(busyEndpoint.section(':', 0, 0)), busyEndpoint.section(':', 1).toUShort());
        return holder->waitForConnected(5000);
    }

private slots:
    void initTestCase() {
        if (!inNamespaceProblem.isEmpty())
            QSKIP(qPrintable(inNamespaceProblem));
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            QSKIP("ip is not installed (scripts/build-packages lists it)");
        QString problem = runTool(QStringLiteral("ip"), {"link", "set", "lo", "up"});
        for (int host = 1; host <= 20 && problem.isEmpty(); ++host)
            problem =
                runTool(QStringLiteral("ip"), {"addr", "add", QStringLiteral("10.9.0.%1/32").arg(host), "dev", "lo"});
        if (problem.isEmpty())
            problem = runTool(QStringLiteral("ip"), {"route", "add", "10.9.0.0/24", "dev", "lo"});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(folder.isValid());

        for (const Placement& placement : amplifierPlacements) {
            auto emulator = std::make_unique<QProcess>();
            emulator->start(QStringLiteral(OSTREL_SIM_PATH),
                            {"--listen", QString::fromLatin1(placement.endpoint), "--settings",
                             QString::fromLatin1(placement.settings), "--quiet"});
            QVERIFY(emulator->waitForStarted(5000));
            QVERIFY(QTest::qWaitFor([&] { return emulator->canReadLine(); }, 10000));
            const QString line = QString::fromLocal8Bit(emulator->readLine()).trimmed();
            QCOMPARE(line, QStringLiteral("listening on %1").arg(placement.endpoint));
            emulators.push_back(std::move(emulator));
        }
        QVERIFY(otherService.listen(QHostAddress(otherServiceAddress), 10001));
        connect(&otherService, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = otherService.nextPendingConnection())
                otherServiceClients << client; // kept open, never answered
        });

        // The emulator serves one client and closes any other at once: the case a scan must call busy.
        QVERIFY(holdBusyAmplifier());
        QTcpSocket latecomer;
        latecomer.connectToHost(QHostAddress(busyEndpoint.section(':', 0, 0)), 10001);
        QVERIFY(latecomer.waitForConnected(5000));
        QVERIFY(latecomer.state() == QAbstractSocket::UnconnectedState || latecomer.waitForDisconnected(5000));
        QVERIFY(holder->state() == QAbstractSocket::ConnectedState);
    }
    void cleanupTestCase() {
        for (const std::unique_ptr<QProcess>& emulator : emulators) {
            emulator->kill();
            emulator->waitForFinished(5000);
        }
    }

    // The whole block at the production timeout: exactly the amplifiers on the default port, with their settings,
    // the busy one listed as busy, the service that is no amplifier and the silent or closed addresses left out.
    void blockFindsTheAmplifiers() {
        const CtlOutcome json = runScan({"--json", "scan", "10.9.0.0/24"});
        QCOMPARE(json.exitCode, 0);
        QCOMPARE(json.hosts(), (QStringList{"10.9.0.2:10001", "10.9.0.5:10001", "10.9.0.17:10001"}));
        const QJsonArray results = json.results();
        QCOMPARE(results[0].toObject()["status"].toString(), "amplifier");
        QCOMPARE(results[0].toObject()["settings"].toObject()["gain"].toArray(), (QJsonArray{12, 30, 0, 66}));
        QCOMPARE(results[1].toObject()["settings"].toObject()["gain"].toArray(), (QJsonArray{0, 0, 0, 0}));
        QCOMPARE(results[2].toObject()["status"].toString(), "busy");
        QCOMPARE(QJsonDocument::fromJson(json.standardOutput).object()["tried"].toInt(), 254);

        const CtlOutcome text = runScan({"scan", "10.9.0.0/24"});
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = text.lines();
        QCOMPARE(lines.size(), 3);
        const QRegularExpression amplifierLine(QStringLiteral("^(\\S+) +\\d+\\.\\d ms  (.*)$"));
        for (int i : {0, 1}) {
            const QRegularExpressionMatch match = amplifierLine.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(match.captured(1), i == 0 ? "10.9.0.2:10001" : "10.9.0.5:10001");
            QCOMPARE(match.captured(2), shortForm(i == 0 ? exampleSettings : zeroSettings));
        }
        QVERIFY2(lines[2].startsWith("10.9.0.17:10001  busy: it closed the connection at once"), qPrintable(lines[2]));
        QCOMPARE(text.standardError, QString()); // no progress when standard error is not a terminal

        const CtlOutcome verbose = runScan({"--json", "--verbose", "scan", "10.9.0.0/24"});
        QCOMPARE(verbose.hosts(),
                 (QStringList{"10.9.0.2:10001", "10.9.0.5:10001", "10.9.0.8:10001", "10.9.0.17:10001"}));
        QCOMPARE(verbose.results()[2].toObject()["status"].toString(), "port open, not an amplifier");
    }

    // A first-last range with a port list: both ports on each address of the range, and nothing outside it.
    void rangeAndPortList() {
        const CtlOutcome outcome =
            runScan({"--json", "--timeout", "500", "scan", "10.9.0.1-12", "--port", "10001,10002"});
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.hosts(),
                 (QStringList{"10.9.0.2:10001", "10.9.0.5:10001", "10.9.0.5:10002", "10.9.0.11:10002"}));

        const CtlOutcome none = runScan({"--timeout", "500", "scan", "10.9.0.12-10.9.0.16", "--port", "10001,10002"});
        QCOMPARE(none.exitCode, 1);
        QCOMPARE(none.standardOutput, QByteArray());
        QVERIFY2(none.standardError.contains("no amplifier found among 10 addresses and ports"),
                 qPrintable(none.standardError));
    }

    // The hosts a scan writes are what get reads: every amplifier found, the busy one included, with its settings
    // once its holder lets go.
    void hostsOutFeedsGet() {
        const QString hostsFile = folder.filePath("found.txt");
        const CtlOutcome scan =
            runScan({"--timeout", "500", "scan", "10.9.0.0/24", "--port", "10001,10002", "--hosts-out", hostsFile});
        QCOMPARE(scan.exitCode, 0);

        holder.reset();
        const CtlOutcome get = runScan({"--json", "--hosts", hostsFile, "get"});
        QVERIFY(holdBusyAmplifier());
        QCOMPARE(get.exitCode, 0);
        QCOMPARE(get.hosts(), (QStringList{"10.9.0.2:10001", "10.9.0.5:10001", "10.9.0.5:10002", "10.9.0.11:10002",
                                           "10.9.0.17:10001"}));
        for (const QJsonValue& result : get.results())
            QVERIFY(result.toObject()["ok"].toBool());
    }

    // A block larger than a /16 is refused before anything is sent (the parser's other refusals are tested with
    // the options).
    void tooLargeRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        // clang-format off
        QTest::newRow("/15")        << QStringList{"scan", "10.8.0.0/15"}  << "\"10.8.0.0/15\" holds 131072 addresses";
        QTest::newRow("IPv6 /111")  << QStringList{"scan", "fd00::/111"}   << "\"fd00::/111\" holds 131072 addresses";
        // clang-format on
    }
    void tooLargeRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const CtlOutcome outcome = runScan(arguments);
        QCOMPARE(outcome.exitCode, 2);
        QCOMPARE(outcome.standardOutput, QByteArray());
        QVERIFY2(outcome.standardError.startsWith("ostrel-ctl: " + message), qPrintable(outcome.standardError));
    }

    // With only 64 descriptors, soft and hard, the scan tries fewer at once and still finds every amplifier on
    // both ports, while most of the block stays silent until the timeout.
    void smallDescriptorLimit() {
        const CtlOutcome outcome =
            runScan({"--json", "--timeout", "300", "scan", "10.9.0.0/24", "--port", "10001,10002"}, 64);
        QVERIFY2(outcome.standardError.isEmpty(), qPrintable(outcome.standardError));
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.hosts(), (QStringList{"10.9.0.2:10001", "10.9.0.5:10001", "10.9.0.5:10002", "10.9.0.11:10002",
                                               "10.9.0.17:10001"}));
        QCOMPARE(QJsonDocument::fromJson(outcome.standardOutput).object()["tried"].toInt(), 508);
    }
};

int main(int argc, char* argv[]) {
    inNamespaceProblem = enterPrivateNetwork();
    QCoreApplication application(argc, argv);
    TestCtlScan test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ctlscan.moc"
