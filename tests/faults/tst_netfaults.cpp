#include "PanelProbe.h"
#include "Program.h"
#include "ProgramButtons.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "UpdateFixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <unistd.h>

using namespace std::chrono_literals;

// The program against faults of a real network: a cable pulled, a link reset, a slow link, an amplifier that restarts;
// and a cable pulled between the hub and the amplifier while the program works through the hub.
// The test makes a private network namespace of its own, which holds nothing but a loopback, so that the rules it sets
// and the traffic it sends touch nothing outside it. That needs root; elsewhere every test is skipped with the reason.

#ifndef OSTREL_HUB_PATH
#define OSTREL_HUB_PATH "" // the hub program is not part of this build
#endif

namespace {

const QString lostMessage = QStringLiteral("Lost connection to Remote\r\nPlease Re-connect");

// Enters a network namespace of this process's own. Called first in main(), while the process has a single thread,
// so that every thread and child process started later lives in it. Returns why not, or an empty text.
QString enterPrivateNetwork() {
    if (::geteuid() != 0)
        return QStringLiteral("a private network namespace needs root (run as root, as CI does)");
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("cannot make a private network namespace: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

QString inNamespaceProblem; // set by main()

// Runs one of the network tools; empty when it succeeded, otherwise what it said.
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

// Packets of one TCP port that vanish on their way in, both directions, without a reset: a pulled cable.
const QString rulesTable = QStringLiteral("ostrel_faults");

QString pullCable(quint16 port) {
    const QString table = QStringLiteral("inet ") + rulesTable;
    const QString rules = QStringLiteral("table %1 { chain in { type filter hook input priority 0; "
                                         "tcp dport %2 drop; tcp sport %2 drop; }; }")
                              .arg(table)
                              .arg(port);
    return runTool(QStringLiteral("nft"), {rules});
}

// Every packet towards the amplifier's port is answered by a reset to the program.
QString resetLink(quint16 port) {
    const QString table = QStringLiteral("inet ") + rulesTable;
    const QString rules = QStringLiteral("table %1 { chain in { type filter hook input priority 0; "
                                         "tcp dport %2 reject with tcp reset; }; }")
                              .arg(table)
                              .arg(port);
    return runTool(QStringLiteral("nft"), {rules});
}

QString plugCableBackIn() {
    return runTool(QStringLiteral("nft"), {QStringLiteral("delete table inet ") + rulesTable});
}

// About 1 Mbit/s. A token bucket drops every packet larger than its burst, and loopback packets are up to 64 KiB,
// so the loopback's packets are cut to Ethernet size first.
QString slowTheLinkDown() {
    QString problem = runTool(QStringLiteral("ip"), {"link", "set", "lo", "mtu", "1500"});
    if (problem.isEmpty())
        problem = runTool(QStringLiteral("tc"), {"qdisc", "add", "dev", "lo", "root", "tbf", "rate", "1mbit", "burst",
                                                 "32kbit", "latency", "400ms"});
    return problem;
}

QString restoreTheLinkSpeed() {
    QString problem = runTool(QStringLiteral("tc"), {"qdisc", "del", "dev", "lo", "root"});
    const QString mtu = runTool(QStringLiteral("ip"), {"link", "set", "lo", "mtu", "65536"});
    return problem.isEmpty() ? mtu : problem;
}

// The emulator program, started and stopped by the test. With a state file its settings outlive a restart, as the
// amplifier's do.
class Emulator {
public:
    explicit Emulator(QString updateOut, QString stateFile = {})
        : m_updateOut(std::move(updateOut))
        , m_stateFile(std::move(stateFile)) {}
    ~Emulator() { stop(); }

    // On `port`, or on a free one when 0; false with the reason in problem().
    bool start(quint16 port = 0) {
        m_process = std::make_unique<QProcess>();
        QStringList arguments{"--listen",     QStringLiteral("127.0.0.1:%1").arg(port),
                              "--settings",   QString::fromLatin1(exampleSettings),
                              "--update-out", m_updateOut,
                              "--quiet"};
        if (!m_stateFile.isEmpty())
            arguments << "--state-file" << m_stateFile;
        m_process->start(QStringLiteral(OSTREL_SIM_PATH), arguments);
        if (!m_process->waitForStarted(5000)) {
            m_problem = m_process->errorString();
            return false;
        }
        const bool named = QTest::qWaitFor([this] { return m_process->canReadLine(); }, 10000);
        const QString line = named ? QString::fromLocal8Bit(m_process->readLine()).trimmed() : QString();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$")).match(line);
        if (!match.hasMatch()) {
            m_problem = line + QString::fromLocal8Bit(m_process->readAllStandardError());
            return false;
        }
        m_port = match.captured(1).toUShort();
        return true;
    }
    // Ends it at once, as a power cut would; the kernel closes its sockets.
    void stop() {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }
    quint16 port() const { return m_port; }
    const QString& problem() const { return m_problem; }

private:
    QString m_updateOut;
    QString m_stateFile;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_problem;
};

// The hub program between the window and one amplifier, serving it on a port the system picked a moment before.
class Hub {
public:
    ~Hub() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool start(quint16 amplifierPort) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            m_problem = probe.errorString();
            return false;
        }
        m_frontPort = probe.serverPort();
        probe.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(OSTREL_HUB_PATH), {"--front-base", QString::number(m_frontPort), "--no-web",
                                                          QStringLiteral("stage=127.0.0.1:%1").arg(amplifierPort)});
        if (!m_process.waitForStarted(5000)) {
            m_problem = m_process.errorString();
            return false;
        }
        return true;
    }
    quint16 frontPort() const { return m_frontPort; }
    const QString& problem() const { return m_problem; }
    // What the hub has logged so far, for the reason of a failure.
    QString log() { return m_log += QString::fromLocal8Bit(m_process.readAll()); }

private:
    QProcess m_process;
    quint16 m_frontPort = 0;
    QString m_problem;
    QString m_log;
};

// The gain of channel 1 in the emulator's state file, which it writes on every change: the settings string holds five
// characters per channel, then the four gains, one character each counted from "0". -1 when it cannot be read.
int gainInStateFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray settings = file.readAll().trimmed();
    return settings.size() == exampleSettings.size() ? settings[20] - '0' : -1;
}

// The program with a recording message box and a scripted chooser, driven through its window's buttons, at the
// production reply timeout and delivery timings; only the connect wait is shorter.
struct Rig {
    RecordingMessageBox messages;
    ScriptedFileChooser chooser;
    Program program{messages, chooser, LinkTimings{300ms, 2000ms}};
    Panel& panel = program.panel();
    QSignalSpy deliveryEnded{&program.delivery(), &UpdateDelivery::ended};
    bool progressWindowShown = false;

    Rig() {
        panel.txtHost.setText(QStringLiteral("127.0.0.1"));
        // The progress window, made before this connection, has already answered the signal when this runs.
        QObject::connect(&program.delivery(), &UpdateDelivery::slow, &program.delivery(),
                         [this] { progressWindowShown = progressWindow().isVisible(); });
    }
    void click(const char* button) { clickButton(program, button); }
    UpdateDelivery& delivery() { return program.delivery(); }
    const QWidget& progressWindow() const { return program.deliveryProgress(); }
    const DeviceLink& link() const { return program.link(); }
    Socket& socket() { return program.socket(); }

    bool connectTo(quint16 port) {
        panel.txtPort.setText(QString::number(port));
        click("cmdConnect");
        return QTest::qWaitFor([this] { return !link().isConnectWaiting(); }, 5000) &&
               panel.label3.text() == QStringLiteral("Connected") &&
               QTest::qWaitFor([this] { return selectorIndexes(panel) == exampleIndexes; }, 5000);
    }
    // The caption one click on Connect ends with, once the connect wait is over; empty when it never ended.
    QString connectOnce(quint16 port) {
        panel.txtPort.setText(QString::number(port));
        click("cmdConnect");
        if (!QTest::qWaitFor([this] { return !link().isConnectWaiting(); }, 5000))
            return {};
        return panel.label3.text();
    }
    bool importFile(const QString& path, const QByteArray& bytes) {
        if (!fixtures::writeFile(path, bytes))
            return false;
        chooser.setNextFileName(path);
        click("Command1");
        return panel.label1.text() == QStringLiteral("Update imported ok");
    }
};

// The largest update a file can hold: 8191 data records and the end-of-file record, 213,018 bytes on the wire.
QByteArray fullSizeUpdate() {
    QByteArrayList records = fixtures::dataRecords(8191);
    return fixtures::updateFile(records << ":00000001FF");
}

} // namespace

class TestNetFaults : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

    QString updateOut() const { return folder.filePath(QStringLiteral("received.hex")); }
    QString updatePath() const { return folder.filePath(QStringLiteral("full.kvx")); }

private slots:
    void initTestCase() {
        if (!inNamespaceProblem.isEmpty())
            QSKIP(qPrintable(inNamespaceProblem));
        for (const char* tool : {"ip", "tc", "nft"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/build-packages lists it)").arg(tool)));
        }
        const QString problem = runTool(QStringLiteral("ip"), {"link", "set", "lo", "up"});
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
        QVERIFY(folder.isValid());
    }
    void cleanup() {
        plugCableBackIn(); // fails harmlessly when no rule was set
        restoreTheLinkSpeed();
        QFile::remove(updateOut());
    }

    // A setting command into a pulled cable ends in the reply timeout after the program's 2 s.
    void cablePulledDuringSettingCommand() {
        Emulator amplifier(updateOut());
        QVERIFY2(amplifier.start(), qPrintable(amplifier.problem()));
        Rig program;
        QVERIFY(program.connectTo(amplifier.port()));

        const QString pulled = pullCable(amplifier.port());
        QVERIFY2(pulled.isEmpty(), qPrintable(pulled));
        QElapsedTimer clock;
        clock.start();
        program.panel.selectors.at(SelectorArray::Phantom, 2).pick(1);
        QTRY_VERIFY_WITH_TIMEOUT(!program.messages.messages.isEmpty(), 5000);
        const qint64 elapsedMs = clock.elapsed();
        QCOMPARE(program.messages.messages, QStringList{lostMessage});
        QVERIFY2(elapsedMs >= 2000, qPrintable(QString::number(elapsedMs)));
        QCOMPARE(program.panel.label3.text(), QStringLiteral("Not Connected"));
    }

    // An update into a pulled cable makes no progress; after the program's 10 s the link counts as lost.
    void cablePulledDuringUpdate() {
        Emulator amplifier(updateOut());
        QVERIFY2(amplifier.start(), qPrintable(amplifier.problem()));
        Rig program;
        QVERIFY(program.importFile(updatePath(), fullSizeUpdate()));
        QVERIFY(program.connectTo(amplifier.port()));

        const QString pulled = pullCable(amplifier.port());
        QVERIFY2(pulled.isEmpty(), qPrintable(pulled));
        QElapsedTimer clock;
        clock.start();
        program.click("Command2");
        QCOMPARE(program.panel.label3.text(), QStringLiteral("Sending Data"));
        QVERIFY(program.deliveryEnded.wait(20000));
        const qint64 elapsedMs = clock.elapsed();
        QCOMPARE(program.deliveryEnded.first().first().toBool(), false);
        QVERIFY2(elapsedMs >= 10000, qPrintable(QString::number(elapsedMs)));
        QVERIFY(program.progressWindowShown);
        QVERIFY(!program.progressWindow().isVisible());
        QCOMPARE(program.messages.messages, QStringList{lostMessage});
        QCOMPARE(program.panel.label3.text(), QStringLiteral("Not Connected"));
        QVERIFY(program.socket().state() != Socket::Connected);
    }

    // The link is reset while a slow update is on its way: reported at once, not after the stall limit.
    void linkResetDuringUpdate() {
        const QString slowed = slowTheLinkDown();
        QVERIFY2(slowed.isEmpty(), qPrintable(slowed));
        Emulator amplifier(updateOut());
        QVERIFY2(amplifier.start(), qPrintable(amplifier.problem()));
        Rig program;
        QVERIFY(program.importFile(updatePath(), fullSizeUpdate()));
        QVERIFY(program.connectTo(amplifier.port()));

        QSignalSpy slow(&program.delivery(), &UpdateDelivery::slow);
        QSignalSpy progress(&program.delivery(), &UpdateDelivery::progress);
        program.click("Command2");
        QVERIFY(slow.wait(5000));
        QVERIFY(progress.size() > 0); // some of it has arrived
        const QString reset = resetLink(amplifier.port());
        QVERIFY2(reset.isEmpty(), qPrintable(reset));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(program.deliveryEnded.wait(8000));
        QVERIFY2(clock.elapsed() < 8000, "ended by the reset, not by the stall limit");
        QCOMPARE(program.deliveryEnded.first().first().toBool(), false);
        QCOMPARE(program.messages.messages, QStringList{lostMessage});
        QCOMPARE(program.panel.label3.text(), QStringLiteral("Not Connected"));
        QTRY_VERIFY(!program.progressWindow().isVisible());
        QTest::qWait(300);
        QCOMPARE(program.messages.messages.size(), 1);
    }

    // On a slow link the update takes seconds, shows its progress, and arrives whole.
    void slowLinkDeliversTheWholeUpdate() {
        const QString slowed = slowTheLinkDown();
        QVERIFY2(slowed.isEmpty(), qPrintable(slowed));
        Emulator amplifier(updateOut());
        QVERIFY2(amplifier.start(), qPrintable(amplifier.problem()));
        Rig program;
        const QByteArray file = fullSizeUpdate();
        QVERIFY(program.importFile(updatePath(), file));
        QVERIFY(program.connectTo(amplifier.port()));

        QElapsedTimer clock;
        clock.start();
        program.click("Command2");
        QVERIFY(program.deliveryEnded.wait(30000));
        QVERIFY2(clock.elapsed() >= 1000, "the link is slow enough to show the progress window");
        QCOMPARE(program.deliveryEnded.first().first().toBool(), true);
        QVERIFY(program.progressWindowShown);
        QVERIFY(!program.progressWindow().isVisible());
        QCOMPARE(program.messages.messages, QStringList());
        QCOMPARE(program.panel.label3.text(), QStringLiteral("Sending Data"));

        QFile written(updateOut());
        QTRY_VERIFY_WITH_TIMEOUT(written.exists(), 10000);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), file.mid(fixtures::header.size() + 2)); // the record lines, byte for byte
    }

    // The amplifier restarts while the program is connected, its last packets lost on the way; it comes back on the
    // same port. The next command ends in the reply timeout or "Not Connected", and a new connect works.
    void amplifierRestartedWhileConnected() {
        Emulator amplifier(updateOut());
        QVERIFY2(amplifier.start(), qPrintable(amplifier.problem()));
        const quint16 port = amplifier.port();
        Rig program;
        QVERIFY(program.connectTo(port));

        QVERIFY(pullCable(port).isEmpty());
        amplifier.stop();
        QVERIFY2(amplifier.start(port), qPrintable(amplifier.problem()));
        QVERIFY(plugCableBackIn().isEmpty());

        program.panel.selectors.at(SelectorArray::Gain, 0).pick(20);
        QTRY_COMPARE_WITH_TIMEOUT(program.panel.label3.text(), QStringLiteral("Not Connected"), 5000);
        for (const QString& message : std::as_const(program.messages.messages))
            QVERIFY2(message == lostMessage || message == QStringLiteral("Please Connect"), qPrintable(message));

        // A reply timer still running would close the next link while it is being made.
        QTRY_VERIFY_WITH_TIMEOUT(!program.link().state().replyTimer.isActive(), 5000);
        program.messages.messages.clear();
        QVERIFY(program.connectTo(port));
        program.panel.selectors.at(SelectorArray::Gain, 0).pick(21);
        QTRY_COMPARE(program.panel.text2.text(), QStringLiteral("X"));
        QCOMPARE(program.messages.messages, QStringList());
        QCOMPARE(program.panel.label3.text(), QStringLiteral("Connected"));
    }

    // The cable between the hub and the amplifier is pulled while the program is connected to the hub. The program's
    // change is never answered, as if it talked to the amplifier itself: one message after its 2 s. Once the hub has
    // given its link up, it refuses the program's connects at once instead of answering for an amplifier it cannot
    // reach. The amplifier is restarted before the cable goes back in (it serves one client and would still hold the
    // dead link's place, as the device does); the hub finds it again on its own, and the program, connecting again,
    // shows the settings the amplifier has, without the change that never arrived, and its next change is answered.
    void cablePulledBehindTheHub() {
        if (QStringLiteral(OSTREL_HUB_PATH).isEmpty())
            QSKIP("the hub program is not part of this build");
        const QString stateFile = folder.filePath(QStringLiteral("amplifier.state"));
        QFile::remove(stateFile);
        Emulator amplifier(updateOut(), stateFile);
        QVERIFY2(amplifier.start(), qPrintable(amplifier.problem()));
        const quint16 port = amplifier.port();
        Hub hub;
        QVERIFY2(hub.start(port), qPrintable(hub.problem()));
        Rig program;
        QVERIFY2(QTest::qWaitFor([&] { return program.connectTo(hub.frontPort()); }, 20000), qPrintable(hub.log()));

        const QString pulled = pullCable(port);
        QVERIFY2(pulled.isEmpty(), qPrintable(pulled));
        QElapsedTimer clock;
        clock.start();
        program.panel.selectors.at(SelectorArray::Gain, 0).pick(20);
        QTRY_VERIFY_WITH_TIMEOUT(!program.messages.messages.isEmpty(), 6000);
        const qint64 elapsedMs = clock.elapsed();
        QCOMPARE(program.messages.messages, QStringList{lostMessage});
        QVERIFY2(elapsedMs >= 2000, qPrintable(QString::number(elapsedMs)));
        QCOMPARE(program.panel.label3.text(), QStringLiteral("Not Connected"));

        // Until the hub notices, it may still let the program in; after that, never.
        const auto refused = [&] {
            return program.connectOnce(hub.frontPort()) == QStringLiteral("Not connected");
        };
        QVERIFY2(QTest::qWaitFor(refused, 20000), qPrintable(hub.log()));
        for (int attempt = 0; attempt < 3; ++attempt)
            QCOMPARE(program.connectOnce(hub.frontPort()), QStringLiteral("Not connected"));
        QCOMPARE(program.messages.messages, QStringList{lostMessage});

        amplifier.stop();
        QVERIFY2(amplifier.start(port), qPrintable(amplifier.problem()));
        QVERIFY(plugCableBackIn().isEmpty());
        // The hub tries again after at most 30 s. The lost change never arrived: the amplifier, which saves its
        // settings on every change, still has gain 12 on channel 1, and so has the program (exampleIndexes), not 20.
        QVERIFY2(QTest::qWaitFor([&] { return program.connectTo(hub.frontPort()); }, 45000), qPrintable(hub.log()));
        QCOMPARE(gainInStateFile(stateFile), 12);
        program.panel.selectors.at(SelectorArray::Gain, 0).pick(21);
        QTRY_COMPARE(program.panel.text2.text(), QStringLiteral("X"));
        QTRY_COMPARE(gainInStateFile(stateFile), 21);
        QCOMPARE(program.messages.messages, QStringList{lostMessage});
        QCOMPARE(program.panel.label3.text(), QStringLiteral("Connected"));
    }
};

int main(int argc, char* argv[]) {
    inNamespaceProblem = enterPrivateNetwork();
    QApplication application(argc, argv);
    TestNetFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_netfaults.moc"
