#include "AmplifierServer.h"
#include "DescriptorLimit.h"
#include "ExampleSettings.h"
#include "LoopbackEmulator.h"
#include "LoweredDescriptorLimit.h"
#include "Scanner.h"
#include "SettingNames.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <array>
#include <memory>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// A port on which nothing listens: bound a moment ago by a server that closed it again.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A listener that is no amplifier: it accepts, keeps each connection, and writes `greeting` to it (then closes it
// when `closeAfter` is set), or says nothing.
struct OtherService {
    QTcpServer server;
    QList<QTcpSocket*> clients;

    OtherService(QByteArray greeting, bool closeAfter) {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, greeting, closeAfter] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                clients << client;
                if (!greeting.isEmpty())
                    client->write(greeting);
                if (closeAfter)
                    client->disconnectFromHost();
            }
        });
    }
};

ScanTargets loopbackPorts(const QList<quint16>& ports) {
    ScanTargets targets;
    targets.addresses = {QHostAddress(QHostAddress::LocalHost)};
    targets.ports = ports;
    return targets;
}

const ScanFinding* findingOn(const Scanner& scanner, quint16 port) {
    for (const ScanFinding& finding : scanner.findings()) {
        if (finding.port == port)
            return &finding;
    }
    return nullptr;
}

bool runToEnd(Scanner& scanner) {
    QSignalSpy finished(&scanner, &Scanner::finished);
    scanner.start();
    return finished.wait(20000);
}

// ostrel-sim serving `count` amplifiers in a process of its own, so that its descriptors are not this process's.
class EmulatorProcess {
public:
    bool start(int count) {
        m_process.start(QStringLiteral(OSTREL_SIM_PATH), {"--listen", "127.0.0.1:0", "--count", QString::number(count),
                                                          "--settings", QString::fromLatin1(exampleSettings)});
        if (!m_process.waitForStarted(5000))
            return false;
        const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        return QTest::qWaitFor(
            [&] {
                while (m_process.canReadLine()) {
                    const QRegularExpressionMatch match = listening.match(QString::fromLatin1(m_process.readLine()));
                    if (match.hasMatch())
                        ports << match.captured(1).toUShort();
                }
                return ports.size() == count;
            },
            10000);
    }
    ~EmulatorProcess() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QList<quint16> ports;

private:
    QProcess m_process;
};

} // namespace

// The scan's tries against what may stand behind an address: an amplifier, a busy one, a service that is no
// amplifier, nothing; and a scan run short of descriptors.
class TestScanner : public QObject {
    Q_OBJECT

    Transcript quiet{false};

private slots:
    void verdicts() {
        const std::unique_ptr<AmplifierServer> amplifier = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        QVERIFY(amplifier->listen());
        const std::unique_ptr<AmplifierServer> held = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        QVERIFY(held->listen());
        QTcpSocket holder;
        holder.connectToHost(QHostAddress::LocalHost, held->serverPort());
        QVERIFY(holder.waitForConnected(5000));
        QTRY_VERIFY(held->hasClient());
        OtherService silent({}, false);
        OtherService chatty("220 welcome\r\n", true);
        const quint16 closed = closedPort();

        Scanner scanner(loopbackPorts({amplifier->serverPort(), held->serverPort(), silent.server.serverPort(),
                                       chatty.server.serverPort(), closed}),
                        500ms, 8, quiet);
        QVERIFY(runToEnd(scanner));

        QCOMPARE(scanner.tried(), 5);
        QCOMPARE(scanner.amplifiersFound(), 2); // the busy one counts: it is an amplifier another client holds
        QCOMPARE(scanner.findings().size(), 4); // every one but the closed port
        QVERIFY(scanner.shortage().isEmpty());

        const ScanFinding* found = findingOn(scanner, amplifier->serverPort());
        QVERIFY(found);
        QCOMPARE(found->verdict, ScanVerdict::Amplifier);
        // The emulator varies the characters that carry no setting; the settings are what count.
        QCOMPARE(settingsLine(decodeRemoteSettings(found->settings)),
                 settingsLine(decodeRemoteSettings(exampleSettings)));
        QVERIFY(found->replyMs > 0 && found->replyMs < 500);

        const ScanFinding* busy = findingOn(scanner, held->serverPort());
        QVERIFY(busy);
        QCOMPARE(busy->verdict, ScanVerdict::Busy);
        QVERIFY(held->hasClient()); // the holder keeps it: the scan took nothing away
        QCOMPARE(held->received(), QByteArray());

        const ScanFinding* silentOne = findingOn(scanner, silent.server.serverPort());
        QVERIFY(silentOne);
        QCOMPARE(silentOne->verdict, ScanVerdict::NotAmplifier);
        QCOMPARE(silentOne->detail, "no answer to \"dump\" within 500 ms");
        const ScanFinding* chattyOne = findingOn(scanner, chatty.server.serverPort());
        QVERIFY(chattyOne);
        QCOMPARE(chattyOne->verdict, ScanVerdict::NotAmplifier);
        QCOMPARE(chattyOne->detail, "it closed the connection after 13 bytes that are no settings reply");
        QVERIFY(!findingOn(scanner, closed));
    }

    // The amplifier is sent "dump" and nothing else, and the connection is gone as soon as the reply is in, so the
    // amplifier is free for the next client at once.
    void onlyDumpIsSent() {
        const std::unique_ptr<AmplifierServer> amplifier = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        QVERIFY(amplifier->listen());
        QSignalSpy left(amplifier.get(), &AmplifierServer::clientLeft);
        Scanner scanner(loopbackPorts({amplifier->serverPort()}), 2000ms, 1, quiet);
        QVERIFY(runToEnd(scanner));
        QCOMPARE(scanner.amplifiersFound(), 1);
        QVERIFY(left.count() == 1 || left.wait(2000));
        QCOMPARE(amplifier->received(), QByteArray("dump\r\n"));
    }

    // Short of descriptors, the tries that get none wait for others to end; every amplifier is still found and
    // every port tried.
    void descriptorShortageFindsEveryAmplifier() {
        EmulatorProcess amplifiers;
        QVERIFY(amplifiers.start(3));
        // Three descriptors to spare: the three closed ports take them, and the amplifiers' tries that come next are
        // the first to find none.
        QList<quint16> ports{closedPort(), closedPort(), closedPort()};
        ports << amplifiers.ports;
        for (int i = 0; i < 27; ++i)
            ports << closedPort();

        Scanner scanner(loopbackPorts(ports), 2000ms, 40, quiet);
        {
            LoweredDescriptorLimit limit(3);
            QVERIFY(limit.ok());
            QVERIFY(runToEnd(scanner));
        }
        QVERIFY2(scanner.shortage().isEmpty(), qPrintable(scanner.shortage()));
        QCOMPARE(scanner.tried(), 33);
        QCOMPARE(scanner.amplifiersFound(), 3);
        QVERIFY(scanner.parallel() < 40); // lowered on the way
        for (quint16 port : amplifiers.ports) {
            const ScanFinding* found = findingOn(scanner, port);
            QVERIFY(found);
            QCOMPARE(found->verdict, ScanVerdict::Amplifier);
        }
    }

    // With no descriptor to be had at all, the scan says so instead of reporting the ports closed.
    void noDescriptorAtAll() {
        Scanner scanner(loopbackPorts({closedPort(), closedPort()}), 2000ms, 4, quiet);
        {
            LoweredDescriptorLimit limit(0);
            QVERIFY(limit.ok());
            QVERIFY(runToEnd(scanner));
        }
        QVERIFY2(scanner.shortage().startsWith("ostrel-ctl ran out of file descriptors"),
                 qPrintable(scanner.shortage()));
        QCOMPARE(scanner.tried(), 0);
        QVERIFY(scanner.findings().isEmpty());
    }

    // Stopped midway, no further try starts and those in flight are dropped.
    void stopEndsAtOnce() {
        OtherService silent({}, false);
        Scanner scanner(loopbackPorts({silent.server.serverPort(), closedPort()}), 10000ms, 1, quiet);
        QSignalSpy finished(&scanner, &Scanner::finished);
        scanner.start();
        QTRY_COMPARE(silent.clients.size(), 1);
        scanner.stop();
        QVERIFY(finished.count() == 1 || finished.wait(1000));
        QCOMPARE(scanner.tried(), 0);
        QCOMPARE(scanner.shortage(), "stopped");
    }
};

QTEST_GUILESS_MAIN(TestScanner)
#include "tst_scanner.moc"
