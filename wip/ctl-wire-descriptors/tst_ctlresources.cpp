#include "CtlProcess.h"

#include <QJsonArray>

namespace {

// The amplifiers of one emulator process, as it names them on standard output.
QStringList readHosts(QProcess& sim, int count) {
    QStringList hosts;
    while (hosts.size() < count) {
        if (!QTest::qWaitFor([&] { return sim.canReadLine() || sim.waitForReadyRead(100); }, 20000))
            return {};
        hosts << QString::fromLocal8Bit(sim.readLine()).trimmed().section(' ', -1);
    }
    return hosts;
}

// ostrel-ctl started by a shell that first sets the descriptor limit with `ulimit`.
CtlOutcome runCtlUnder(const QString& ulimit, const QStringList& arguments) {
    CtlOutcome outcome;
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{"-c", QStringLiteral("ulimit %1 && exec \"$0\" \"$@\"").arg(ulimit), ctlProgram()}
                      << arguments);
    if (!process.waitForStarted(5000) || !finished.wait(60000)) {
        process.kill();
        process.waitForFinished(5000);
        outcome.standardError = QStringLiteral("ostrel-ctl did not end");
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

} // namespace

// ostrel-ctl under a low limit on open files: it uses what the system allows, serves fewer amplifiers at once when
// even that is too little, and never blames an amplifier for a shortage of its own.
class TestCtlResources : public QObject {
    Q_OBJECT

    static constexpr int rack = 120;
    QProcess sim;
    QStringList hosts;

private slots:
    void initTestCase() {
        sim.start(QStringLiteral(OSTREL_SIM_PATH),
                  {"--listen", "127.0.0.1:0", "--count", QString::number(rack), "--quiet"});
        QVERIFY(sim.waitForStarted(5000));
        hosts = readHosts(sim, rack);
        QCOMPARE(hosts.size(), rack);
    }
    void cleanupTestCase() {
        sim.terminate();
        sim.waitForFinished(5000);
    }

    void aLowLimit_data() {
        QTest::addColumn<QString>("ulimit");
        QTest::addColumn<bool>("lowered"); // whether --jobs must be lowered, said on standard error

        // A low soft limit under a high hard one is raised; a low hard limit bounds the amplifiers served at once.
        // clang-format off
        QTest::newRow("soft limit low") << "-Sn 40" << false;
        QTest::newRow("hard limit low") << "-n 40"  << true;
        // clang-format on
    }
    void aLowLimit() {
        QFETCH(QString, ulimit);
        QFETCH(bool, lowered);
        const CtlOutcome run = runCtlUnder(ulimit, QStringList{"--json", "--jobs", QString::number(rack), "get"} << hosts);
        QCOMPARE(run.exitCode, 0);
        const QJsonArray results = run.results();
        QCOMPARE(results.size(), rack);
        for (int index = 0; index < rack; ++index) {
            const QJsonObject result = results.at(index).toObject();
            QVERIFY2(result.value("ok").toBool(), qPrintable(result.value("error").toString()));
            QCOMPARE(result.value("host").toString(), hosts[index]);
        }
        QCOMPARE(run.standardError.contains("--jobs lowered to"), lowered);
    }
};

QTEST_GUILESS_MAIN(TestCtlResources)
#include "tst_ctlresources.moc"
