/*
 * Checks the reason that Label3's tooltip and accessible description give for each way a connect
 * or a live link can fail, against an amplifier emulator on loopback. Each data row names a cause,
 * the caption Label3 should show, and the reason with the port filled in. The test provokes that
 * cause, checks the caption and the reason, then connects to a healthy emulator to check that a
 * successful connect clears both. FullBacklog gives a port that never answers, so that connect
 * runs into the time limit instead of being refused.
 */
#include "AmplifierServer.h"
#include "LoopbackEmulator.h"
#include "Program.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"

#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The connect and command limits, kept short so the timeout rows end quickly; the rows' "0.15 s"
// and "0.3 s" reasons follow from them.
const LinkTimings fastTimings{150ms, 300ms};

enum class Cause { ClosedPort, NoAnswer, UnknownHost, HeldByAnotherClient, ClosedAfterCommand, UnansweredCommand };

// A port on 127.0.0.1 that completes no handshake: it listens with no room in its queue, which one connection that is
// never accepted fills, so the kernel drops every further attempt unanswered.
class FullBacklog {
public:
    FullBacklog() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // If any step fails, m_port stays 0 and isFull() is false, so the test stops at its
        // QVERIFY instead of using a half-made port.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // This is the one connection that fills the zero-length queue; the class never accepts it,
        // so it stays in the queue until the destructor aborts it.
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
        m_filler.waitForConnected(1000);
    }
    ~FullBacklog() {
        m_filler.abort();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isFull() const { return m_port != 0 && m_filler.state() == QAbstractSocket::ConnectedState; }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    QTcpSocket m_filler;
};

// The whole program with dialogs that need no operator, and the link's short test timings.
struct Rig {
    RecordingMessageBox messages;
    ScriptedFileChooser chooser;
    Program program{messages, chooser, fastTimings};
    QLabel* label3 = program.window().findChild<QLabel*>(QStringLiteral("Label3"));

    // Returns whether the attempt finished waiting within qWaitFor's default time, not whether it
    // connected; the failure rows rely on this.
    bool connectTo(const QString& host, int port) {
        program.panel().txtHost.setText(host);
        program.panel().txtPort.setText(QString::number(port));
        program.window().cmdConnect()->click();
        return QTest::qWaitFor([this] { return !program.link().isConnectWaiting(); });
    }
    // Loaded means the emulator has sent its settings and Text2 holds 28 characters.
    bool connectAndLoad(AmplifierServer& amplifier) {
        QSignalSpy settingsSent(&amplifier, &AmplifierServer::settingsSent);
        return connectTo(QStringLiteral("127.0.0.1"), amplifier.serverPort()) && settingsSent.wait(2000) &&
               QTest::qWaitFor([this] { return program.panel().text2.text().size() == 28; });
    }
};

} // namespace

Q_DECLARE_METATYPE(Cause)

// Why the link is down, as Label3's tooltip says it, for each way a connect or a link can fail on this machine.
class TestLinkReasons : public QObject {
    Q_OBJECT

private slots:
    void tooltipSaysWhy_data();
    void tooltipSaysWhy();
};

void TestLinkReasons::tooltipSaysWhy_data() {
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("reason"); // %1 is the port
    // clang-format off
    QTest::newRow("closed port")            << Cause::ClosedPort          << "Not connected"
                                            << "connection refused by 127.0.0.1:%1";
    QTest::newRow("no answer")              << Cause::NoAnswer            << "Not connected"
                                            << "no answer from 127.0.0.1:%1 within 0.15 s";
    QTest::newRow("unknown host")           << Cause::UnknownHost         << "Not connected"
                                            << "host name amp..local not found";
    QTest::newRow("held by another client") << Cause::HeldByAnotherClient << "Not connected"
                                            << "the amplifier closed the connection";
    // The caption differs only in case from the connect failures: "Not Connected" here, after a
    // link that was up goes down.
    QTest::newRow("closed after a command") << Cause::ClosedAfterCommand  << "Not Connected"
                                            << "the amplifier closed the connection";
    QTest::newRow("command not answered")   << Cause::UnansweredCommand   << "Not Connected"
                                            << "no answer to \"g3=40\" within 0.3 s";
    // clang-format on
}

void TestLinkReasons::tooltipSaysWhy() {
    QFETCH(Cause, cause);
    QFETCH(QString, caption);
    QFETCH(QString, reason);
    Rig rig;
    QVERIFY(rig.label3);
    QCOMPARE(rig.label3->toolTip(), QString());

    SimOptions options = loopbackEmulatorOptions();
    options.noAck = cause == Cause::UnansweredCommand;
    options.dropAfter = cause == Cause::ClosedAfterCommand ? 2 : 0; // the settings request and one command
    AmplifierServer amplifier(options);
    QVERIFY(amplifier.listen());
    int port = amplifier.serverPort();

    switch (cause) {
    case Cause::ClosedPort: {
        // A port that was just closed again has no listener, so the connect is refused at once.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
        closed.close();
        QVERIFY(rig.connectTo(QStringLiteral("127.0.0.1"), port));
        break;
    }
    case Cause::NoAnswer: {
        FullBacklog backlog;
        QVERIFY(backlog.isFull());
        port = backlog.port();
        QVERIFY(rig.connectTo(QStringLiteral("127.0.0.1"), port));
        break;
    }
    case Cause::UnknownHost:
        // A name with an empty label is turned down before any lookup: no query leaves the machine.
        QVERIFY(rig.connectTo(QStringLiteral("amp..local"), port));
        break;
    case Cause::HeldByAnotherClient: {
        // The emulator must have taken this client before the program connects, so that the
        // program's connection is the one turned away.
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, port);
        QTRY_VERIFY(amplifier.hasClient());
        QVERIFY(rig.connectTo(QStringLiteral("127.0.0.1"), port));
        break;
    }
    case Cause::ClosedAfterCommand:
    case Cause::UnansweredCommand:
        QVERIFY(rig.connectAndLoad(amplifier));
        QCOMPARE(rig.label3->toolTip(), QString());
        // Member 2 of Gain sends "g3=40": members count from 0 here and from 1 in the command.
        rig.program.panel().selectors.at(SelectorArray::Gain, 2).pick(40);
        QTRY_COMPARE(rig.program.panel().label3.text(), caption);
        break;
    }
    QCOMPARE(rig.program.panel().label3.text(), caption);
    QTRY_COMPARE(rig.label3->toolTip(), reason.arg(port));
    QCOMPARE(rig.label3->accessibleDescription(), reason.arg(port));

    // A successful connect clears the reason.
    AmplifierServer healthy(loopbackEmulatorOptions());
    // A second emulator on a new port; the same Rig connects to it, so the earlier failure must be
    // cleared by this connect alone.
    QVERIFY(healthy.listen());
    QVERIFY(rig.connectAndLoad(healthy));
    QCOMPARE(rig.program.panel().label3.text(), QStringLiteral("Connected"));
    QCOMPARE(rig.label3->toolTip(), QString());
    QCOMPARE(rig.label3->accessibleDescription(), QString());
}

QTEST_MAIN(TestLinkReasons)
#include "tst_linkreasons.moc"
