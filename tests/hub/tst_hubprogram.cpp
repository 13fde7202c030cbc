#include "AmplifierServer.h"
#include "ChannelNames.h"
#include "FreePorts.h"
#include "KeptScenes.h"
#include "KnownSettings.h"
#include "LoopbackEmulator.h"
#include "SettingsString.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString program() {
    return QStringLiteral(OSTREL_HUB_PATH);
}

// A client of the hub's protocol front on `port`, connected once the hub serves and holding a settings reply.
bool connectedToHub(QTcpSocket& client, quint16 port) {
    QByteArray reply;
    return QTest::qWaitFor(
        [&] {
            if (client.state() != QAbstractSocket::ConnectedState) {
                client.abort();
                client.connectToHost(QHostAddress::LocalHost, port);
                if (!client.waitForConnected(1000))
                    return false;
                client.write("dump\r\n");
            }
            client.waitForReadyRead(200);
            reply += client.readAll();
            return reply.size() >= 32;
        },
        10000);
}

// Sends one setting line and waits for its "X".
bool confirmed(QTcpSocket& client, const QByteArray& line) {
    client.write(line);
    return QTest::qWaitFor(
        [&] {
            client.waitForReadyRead(100);
            return client.readAll().endsWith('X');
        },
        5000);
}

// The amplifier "stage" as the state folder's settings file holds it, read strictly; none when it is refused.
std::optional<AmplifierState> keptStage(const QString& folder, QString& error) {
    QFile file(QDir(folder).filePath("settings.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    int version = 0;
    const auto object = readStateFileBytes(file.readAll(), knownSettingsFormat(), version, error);
    const std::optional<KnownRack> rack = object ? knownRackFrom(*object, error) : std::nullopt;
    if (!rack || !rack->contains("stage"))
        return std::nullopt;
    return rack->at("stage").state;
}

// One HTTP request to the hub's web front, answered whole; the status code, or 0 when no answer came.
int httpStatus(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& body) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return 0;
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// A state file of the folder read strictly: empty when it is whole and of its kind (or not there), else why not.
QString stateFileProblem(const QString& folder, const QString& name, const StateFileFormat& format,
                         const std::function<bool(const QJsonObject&, QString&)>& take) {
    QFile file(QDir(folder).filePath(name));
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    int version = 0;
    QString error;
    const auto object = readStateFileBytes(file.readAll(), format, version, error);
    if (object && !take(*object, error) && error.isEmpty())
        error = QStringLiteral("refused");
    return error.isEmpty() ? QString() : name + QStringLiteral(": ") + error;
}

// The socket a service manager offers a unit of Type=notify, bound where NOTIFY_SOCKET tells the hub to send: one
// datagram per notification, its NAME=VALUE assignments one a line.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path)
        : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool isBound() const { return m_bound; }
    // The notifications that arrived since the last call, oldest first, each as its lines.
    QList<QByteArrayList> take() {
        QList<QByteArrayList> notifications;
        char buffer[4096];
        ssize_t size = 0;
        while ((size = ::recv(m_fd, buffer, sizeof buffer, 0)) >= 0)
            notifications << QByteArray(buffer, int(size)).split('\n');
        return notifications;
    }

private:
    int m_fd;
    bool m_bound = false;
};

// The index of the first notification from `from` on that holds `assignment`, or -1.
qsizetype findNotification(const QList<QByteArrayList>& notifications, const QByteArray& assignment,
                           qsizetype from = 0) {
    for (qsizetype i = from; i < notifications.size(); ++i) {
        if (notifications[i].contains(assignment))
            return i;
    }
    return -1;
}

int countNotifications(const QList<QByteArrayList>& notifications, const QByteArray& assignment) {
    return int(std::count_if(notifications.begin(), notifications.end(),
                             [&assignment](const QByteArrayList& lines) { return lines.contains(assignment); }));
}

// Waits for the hub to end while reading what it notifies: a socket left unread holds only a few datagrams before
// the sender blocks, as a service manager that stopped reading would block it.
bool finishedNotifying(QProcess& hub, NotifySocket& manager, QList<QByteArrayList>& notifications) {
    const bool finished = QTest::qWaitFor(
        [&] {
            notifications += manager.take();
            return hub.state() == QProcess::NotRunning;
        },
        10000);
    notifications += manager.take();
    return finished;
}

// The environment systemd gives a unit of Type=notify; a watchdog only when `watchdogUs` is not 0. WATCHDOG_PID is
// left out, which makes the watchdog the hub's own.
QProcessEnvironment serviceEnvironment(const QString& notifySocket, int watchdogUs = 0) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NOTIFY_SOCKET", notifySocket);
    environment.remove("WATCHDOG_PID");
    environment.remove("WATCHDOG_USEC");
    if (watchdogUs != 0)
        environment.insert("WATCHDOG_USEC", QString::number(watchdogUs));
    return environment;
}

} // namespace

// The ostrel-hub program itself: its command line, its production intervals, and a clean stop on SIGTERM.
class TestHubProgram : public QObject {
    Q_OBJECT

    QTemporaryDir m_state;

private slots:
    // Hubs started without --state-dir keep their state here, fresh each run: settings kept by an earlier run would
    // make a hub warn that its amplifier came back changed.
    void initTestCase() {
        QVERIFY(m_state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
    }

    void usageErrorsExitWithTwo_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // clang-format off
        QTest::newRow("no amplifier")   << QStringList{}                           << "no amplifier given";
        QTest::newRow("unknown option") << QStringList{"--web-magic", "h"}         << "unknown option --web-magic";
        QTest::newRow("bad amplifier")  << QStringList{"x y=h"}                    << "letters, digits";
        QTest::newRow("missing config") << QStringList{"--config", "/nonexistent"} << "cannot read /nonexistent";
        QTest::newRow("web, no token")  << QStringList{"--web", "0.0.0.0:0", "h"}  << "needs --web-token-file";
        QTest::newRow("state twice")    << QStringList{"--state-dir", "/tmp/x", "--no-state", "h"} << "exclude each other";
        // clang-format on
    }
    void usageErrorsExitWithTwo() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QProcess hub;
        hub.start(program(), arguments);
        QVERIFY(hub.waitForFinished(10000));
        QCOMPARE(hub.exitCode(), 2);
        const QString error = QString::fromLocal8Bit(hub.readAllStandardError());
        QVERIFY2(error.startsWith("ostrel-hub: ") && error.contains(message) && error.contains("--help"),
                 qPrintable(error));
    }

    void helpAndVersion() {
        QProcess hub;
        hub.start(program(), {"--help"});
        QVERIFY(hub.waitForFinished(10000));
        QCOMPARE(hub.exitCode(), 0);
        const QByteArray help = hub.readAllStandardOutput();
        for (const char* option :
             {"--config", "--listen", "--front-base", "--poll", "--queue", "--osc", "--osc-allow-phantom",
              "--web ADDR:PORT", "--no-web", "--web-token-file FILE", "--web-observe-open", "--state-dir DIR",
              "--no-state", "--restore-after-loss", "--quiet"})
            QVERIFY2(help.contains(option), option);
        hub.start(program(), {"-v"});
        QVERIFY(hub.waitForFinished(10000));
        QCOMPARE(hub.readAllStandardOutput(), QByteArray("ostrel-hub " OSTREL_VERSION "\n"));
    }

    void servesAndStopsCleanlyOnSigterm_data() {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("logging") << false;
        QTest::newRow("quiet") << true;
    }
    void servesAndStopsCleanlyOnSigterm() {
        QFETCH(bool, quiet);
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const quint16 front = freePortRange(1);
        QProcess hub;
        QStringList arguments{"--front-base", QString::number(front), "--web", "127.0.0.1:0",
                              QStringLiteral("stage=127.0.0.1:%1").arg(amplifier.serverPort())};
        if (quiet)
            arguments << "--quiet";
        hub.start(program(), arguments);
        QVERIFY(hub.waitForStarted(5000));

        QTcpSocket client;
        QByteArray reply;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (client.state() != QAbstractSocket::ConnectedState) {
                    client.abort();
                    client.connectToHost(QHostAddress::LocalHost, front);
                    if (!client.waitForConnected(1000))
                        return false;
                    client.write("dump\r\n");
                }
                client.waitForReadyRead(200);
                reply += client.readAll();
                return reply.size() >= 32;
            },
            10000));
        QCOMPARE(decodeSettings(reply.right(28)).state, decodeSettings(exampleSettings).state);
        client.write("g1=40\r\n");
        QVERIFY(QTest::qWaitFor(
            [&] {
                client.waitForReadyRead(100);
                return client.readAll() == "X";
            },
            5000));
        QCOMPARE(amplifier.state().channels[0].gain, 40);

        hub.terminate(); // SIGTERM
        QVERIFY(hub.waitForFinished(10000));
        QCOMPARE(hub.exitStatus(), QProcess::NormalExit);
        QCOMPARE(hub.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
        QTRY_VERIFY(!amplifier.hasClient());
        const QByteArray log = hub.readAllStandardError();
        if (quiet) {
            QCOMPARE(log, QByteArray());
        } else {
            for (const char* line :
                 {"stage (127.0.0.1:", "link up", "joined", "gain of channel 1 = 40 from protocol client", "confirmed",
                  "web page on http://127.0.0.1:", "SIGTERM: stopping"})
                QVERIFY2(log.contains(line), log.constData());
            QVERIFY2(!log.contains("warning"), log.constData()); // the fronts listen on 127.0.0.1 only
        }
    }

    // SIGHUP reads the configuration file again and never ends the hub. Amplifiers are compared by name: one no
    // longer listed loses its port and its clients, one with another address keeps its port and gets a link to the
    // new one, a new one is served on the next port; the client of an unchanged amplifier is never closed. A broken
    // file, and a new amplifier whose port is taken, change nothing else; the next SIGHUP adds what failed.
    void sighupReloadsTheAmplifiers() {
        std::vector<std::unique_ptr<AmplifierServer>> amplifiers;
        for (int i = 0; i < 6; ++i) {
            amplifiers.push_back(std::make_unique<AmplifierServer>(loopbackEmulatorOptions()));
            QVERIFY(amplifiers.back()->listen());
        }
        AmplifierServer& stage = *amplifiers[0];
        AmplifierServer& oldHome = *amplifiers[1];
        AmplifierServer& newHome = *amplifiers[2];
        AmplifierServer& extra = *amplifiers[3];
        AmplifierServer& late = *amplifiers[4];
        AmplifierServer& spare = *amplifiers[5];
        const auto line = [](const char* name, const AmplifierServer& amplifier) {
            return QByteArray(name) + "=127.0.0.1:" + QByteArray::number(amplifier.serverPort()) + "\n";
        };
        QTemporaryDir folder;
        const QString config = folder.filePath("hub.conf");
        const auto writeConfig = [&config](const QByteArray& text) {
            QFile file(config);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        QVERIFY(writeConfig(line("stage", stage) + line("spare", spare) + line("moved", oldHome)));
        const quint16 front = freePortRange(5);
        QProcess hub;
        hub.start(program(), {"--front-base", QString::number(front), "--no-web", "--config", config});
        QTcpSocket stageClient;
        QTcpSocket spareClient;
        QTcpSocket movedClient;
        QVERIFY(connectedToHub(stageClient, front));
        QVERIFY(connectedToHub(spareClient, quint16(front + 1)));
        QVERIFY(connectedToHub(movedClient, quint16(front + 2)));
        QSignalSpy stageClosed(&stageClient, &QTcpSocket::disconnected);
        QByteArray log;
        const auto sighupLogs = [&](const QByteArray& expected) {
            hub.waitForReadyRead(50);
            hub.readAllStandardError();
            log.clear();
            ::kill(pid_t(hub.processId()), SIGHUP);
            return QTest::qWaitFor(
                       [&] {
                           hub.waitForReadyRead(50);
                           log += hub.readAllStandardError();
                           return log.contains(expected) || hub.state() != QProcess::Running;
                       },
                       5000) &&
                   hub.state() == QProcess::Running;
        };
        QVERIFY2(sighupLogs("SIGHUP: the configuration is read again; no amplifier changes"), log.constData());

        QVERIFY(writeConfig(line("stage", stage) + line("moved", newHome) + line("extra", extra)));
        QVERIFY2(sighupLogs("SIGHUP: the configuration is read again: 1 added, 1 removed, 1 changed, 1 unchanged"),
                 log.constData());
        for (const QByteArray& expected :
             {"SIGHUP: removed spare (127.0.0.1:" + QByteArray::number(spare.serverPort()) + ")",
              "SIGHUP: changed moved (127.0.0.1:" + QByteArray::number(oldHome.serverPort()) +
                  " to 127.0.0.1:" + QByteArray::number(newHome.serverPort()) + ")",
              "SIGHUP: added extra (127.0.0.1:" + QByteArray::number(extra.serverPort()) + "), served on port " +
                  QByteArray::number(front + 3)})
            QVERIFY2(log.contains(expected), log.constData());
        // The moved amplifier's client talked to the old one: it is closed, and on the same port finds the new one.
        QTRY_COMPARE_WITH_TIMEOUT(movedClient.state(), QAbstractSocket::UnconnectedState, 5000);
        QTcpSocket movedAgain;
        QVERIFY(connectedToHub(movedAgain, quint16(front + 2)));
        QVERIFY(confirmed(movedAgain, "g1=41\r\n"));
        QCOMPARE(newHome.state().channels[0].gain, 41);
        QTRY_VERIFY_WITH_TIMEOUT(!oldHome.hasClient(), 5000);
        QTcpSocket extraClient;
        QVERIFY(connectedToHub(extraClient, quint16(front + 3)));
        QVERIFY(confirmed(extraClient, "g1=42\r\n"));
        QCOMPARE(extra.state().channels[0].gain, 42);
        // The removed amplifier's client is closed and its port no longer takes connections.
        QTRY_COMPARE_WITH_TIMEOUT(spareClient.state(), QAbstractSocket::UnconnectedState, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!spare.hasClient(), 5000);
        QTcpSocket spareAgain;
        spareAgain.connectToHost(QHostAddress::LocalHost, quint16(front + 1));
        QVERIFY(!spareAgain.waitForConnected(2000));
        QVERIFY(confirmed(stageClient, "g1=40\r\n"));
        QCOMPARE(stage.state().channels[0].gain, 40);

        const QByteArray kept = line("stage", stage) + line("moved", newHome) + line("extra", extra);
        QVERIFY(writeConfig(kept + "bad name=h\n"));
        QVERIFY2(sighupLogs("SIGHUP: the configuration is refused, the hub keeps the one it has: " + config.toUtf8() +
                            ":4: "),
                 log.constData());
        QVERIFY(confirmed(extraClient, "g2=43\r\n"));

        // Another program holds the port the next amplifier would get: it is not added, and nothing else changes.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(front + 4)));
        QVERIFY(writeConfig(kept + line("late", late)));
        QVERIFY2(sighupLogs("SIGHUP: the configuration is read again: 0 added, 0 removed, 0 changed, 3 unchanged; 1 "
                            "could not be added"),
                 log.constData());
        QVERIFY2(log.contains("SIGHUP: late (127.0.0.1:" + QByteArray::number(late.serverPort()) +
                              ") not added: cannot serve amplifier late on 127.0.0.1:" + QByteArray::number(front + 4)),
                 log.constData());
        QVERIFY(!late.hasClient());
        holder.close();
        QVERIFY2(sighupLogs("SIGHUP: the configuration is read again: 1 added, 0 removed, 0 changed, 3 unchanged"),
                 log.constData());
        QTcpSocket lateClient;
        QVERIFY(connectedToHub(lateClient, quint16(front + 4)));

        QVERIFY(confirmed(stageClient, "g2=44\r\n"));
        QCOMPARE(stage.state().channels[1].gain, 44);
        QCOMPARE(stageClosed.count(), 0);
        hub.terminate();
        QVERIFY(hub.waitForFinished(10000));
        QCOMPARE(hub.exitCode(), 0);
    }

    // A change confirmed just before SIGTERM waits for the state file's write gap; it is written before the hub
    // exits.
    void whatWaitsIsWrittenOnSigterm() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        QTemporaryDir state;
        const quint16 front = freePortRange(1);
        QProcess hub;
        hub.start(program(), {"--front-base", QString::number(front), "--no-web", "--state-dir", state.path(),
                              QStringLiteral("stage=127.0.0.1:%1").arg(amplifier.serverPort())});
        QTcpSocket client;
        QVERIFY(connectedToHub(client, front));
        QVERIFY(confirmed(client, "g1=40\r\n"));
        QVERIFY(confirmed(client, "g1=41\r\n"));
        hub.terminate();
        // The emulator answers the hub's last read meanwhile: the event loop runs.
        QTRY_COMPARE_WITH_TIMEOUT(hub.state(), QProcess::NotRunning, 10000);
        QCOMPARE(hub.exitCode(), 0);
        QString error;
        const std::optional<AmplifierState> kept = keptStage(state.path(), error);
        QVERIFY2(kept, qPrintable(error));
        QCOMPARE(kept->channels[0].gain, 41);
    }

    // The hub killed at random moments while changes are confirmed and channel names and scenes are given: every
    // time, each state file is whole (the settings one holds settings the amplifier confirmed), and the next hub takes
    // them all without refusing anything.
    void killedAtRandomMomentsLeavesWholeFiles() {
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        QList<AmplifierState> confirmedStates{amplifier.state()};
        connect(&amplifier, &AmplifierServer::commandApplied, this, [&] { confirmedStates << amplifier.state(); });
        QTemporaryDir state;
        const quint16 front = freePortRange(1);
        const quint16 web = freePortRange(1);
        const QStringList arguments{"--front-base",
                                    QString::number(front),
                                    "--web",
                                    QStringLiteral("127.0.0.1:%1").arg(web),
                                    "--state-dir",
                                    state.path(),
                                    QStringLiteral("stage=127.0.0.1:%1").arg(amplifier.serverPort())};
        auto* random = QRandomGenerator::global();
        int gain = 0;
        for (int round = 0; round < 15; ++round) {
            QProcess hub;
            hub.start(program(), arguments);
            QTcpSocket client;
            QVERIFY(connectedToHub(client, front));
            if (round == 0) // the first file is written after the first read
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(state.path()).filePath("settings.json")), 5000);
            QElapsedTimer clock;
            clock.start();
            const int killAt = random->bounded(2500);
            // Changes, names and scenes one after another until the moment comes.
            for (int step = 0; clock.elapsed() < killAt; ++step) {
                const QByteArray number = QByteArray::number(++gain);
                if (step % 3 == 0)
                    QVERIFY(confirmed(client, "g1=" + QByteArray::number(gain % 67) + "\r\n"));
                else if (step % 3 == 1)
                    QCOMPARE(httpStatus(web, "PUT", "/api/amplifiers/stage/channels/2/name",
                                        "{\"name\": \"Vocal " + number + "\"}"),
                             200);
                else
                    QCOMPARE(httpStatus(web, "POST", "/api/scenes", "{\"name\": \"Cue " + number + "\"}"), 201);
            }
            hub.kill();
            QVERIFY(hub.waitForFinished(10000));
            const QByteArray log = hub.readAllStandardError();
            QVERIFY2(!log.contains("is refused"), log.constData());
            QString error;
            const std::optional<AmplifierState> kept = keptStage(state.path(), error);
            QVERIFY2(kept, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error)));
            QVERIFY2(confirmedStates.contains(*kept), qPrintable(QStringLiteral("round %1").arg(round)));
            const QString namesProblem =
                stateFileProblem(state.path(), "names.json", channelNamesFormat(), [](const auto& content, auto& why) {
                    return channelNamesFrom(content, why).has_value();
                });
            QVERIFY2(namesProblem.isEmpty(), qPrintable(namesProblem));
            const QString scenesProblem =
                stateFileProblem(state.path(), "scenes.json", keptScenesFormat(), [](const auto& content, auto& why) {
                    return keptScenesFrom(content, why).has_value();
                });
            QVERIFY2(scenesProblem.isEmpty(), qPrintable(scenesProblem));
            QVERIFY(QDir(state.path()).entryList({"*.bad-*"}).isEmpty());
        }
        // A clean stop leaves no write cut short behind.
        QProcess hub;
        hub.start(program(), arguments);
        QTcpSocket client;
        QVERIFY(connectedToHub(client, front));
        hub.terminate();
        QVERIFY(hub.waitForFinished(10000));
        QCOMPARE(QDir(state.path()).entryList({"settings.json*", "names.json*", "scenes.json*"}),
                 (QStringList{"names.json", "scenes.json", "settings.json"}));
    }

    // Any address but the loopback's is said to let every host on that network change the amplifiers. The address
    // here is one reserved for documentation, which no machine has: the hub warns, then cannot listen, and exits.
    void otherListenAddressIsWarnedAbout_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("warning");
        // clang-format off
        QTest::newRow("fronts") << QStringList{"--listen", "192.0.2.1"}
                                << QByteArray("warning: listening on 192.0.2.1: every host on that network can change the amplifiers");
        QTest::newRow("OSC")    << QStringList{"--osc", "192.0.2.1:0"}
                                << QByteArray("warning: OSC on 192.0.2.1: every host on that network can change the amplifiers");
        // clang-format on
    }
    void otherListenAddressIsWarnedAbout() {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, warning);
        QProcess hub;
        hub.start(program(),
                  options + QStringList{"--front-base", QString::number(freePortRange(1)), "--no-web", "127.0.0.1:9"});
        QVERIFY(hub.waitForFinished(10000));
        QCOMPARE(hub.exitCode(), 1);
        const QByteArray log = hub.readAllStandardError();
        QVERIFY2(log.contains(warning), log.constData());
    }

    // Under systemd (Type=notify) the hub says READY=1 only once every front listens: a client that connects as soon
    // as it arrives is served. When a front cannot listen, the hub exits without it.
    void tellsTheServiceManagerWhenReady_data() {
        QTest::addColumn<QString>("taken"); // the front whose port another program holds
        QTest::newRow("every front listens") << QString();
        QTest::newRow("amplifier's port taken") << "amplifier";
        QTest::newRow("page's port taken") << "page";
        QTest::newRow("OSC port taken") << "osc";
    }
    void tellsTheServiceManagerWhenReady() {
#ifndef OSTREL_HUB_SD_NOTIFY
        QSKIP("built without libsystemd: the hub tells the service manager nothing");
#endif
        QFETCH(QString, taken);
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const quint16 front = freePortRange(2);
        const quint16 page = front + 1;
        QTcpServer tcpHolder;
        QUdpSocket oscHolder;
        QVERIFY(oscHolder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
        if (taken == "amplifier" || taken == "page")
            QVERIFY(tcpHolder.listen(QHostAddress::LocalHost, taken == "page" ? page : front));
        else if (taken.isEmpty())
            oscHolder.close(); // the hub takes any free port
        QTemporaryDir folder;
        NotifySocket manager(folder.filePath("notify"));
        QVERIFY(manager.isBound());
        QProcess hub;
        hub.setProcessEnvironment(serviceEnvironment(folder.filePath("notify")));
        hub.start(program(), {"--front-base", QString::number(front), "--web", QStringLiteral("127.0.0.1:%1").arg(page),
                              "--osc", QStringLiteral("127.0.0.1:%1").arg(oscHolder.localPort()),
                              QStringLiteral("stage=127.0.0.1:%1").arg(amplifier.serverPort())});

        QList<QByteArrayList> notifications;
        bool servedWhenReady = false;
        (void)QTest::qWaitFor(
            [&] {
                notifications += manager.take();
                if (findNotification(notifications, "READY=1") < 0)
                    return hub.state() == QProcess::NotRunning;
                QTcpSocket client;
                QTcpSocket browser;
                client.connectToHost(QHostAddress::LocalHost, front);
                browser.connectToHost(QHostAddress::LocalHost, page);
                servedWhenReady = client.waitForConnected(1000) && browser.waitForConnected(1000);
                return true;
            },
            10000);
        if (taken.isEmpty()) {
            const qsizetype ready = findNotification(notifications, "READY=1");
            QVERIFY2(ready >= 0, hub.readAllStandardError().constData());
            QVERIFY(servedWhenReady);
            QVERIFY2(notifications[ready].contains(
                         QStringLiteral("STATUS=serving 1 amplifier, page on http://127.0.0.1:%1/").arg(page).toUtf8()),
                     notifications[ready].join('\n').constData());
            hub.terminate();
            QVERIFY(finishedNotifying(hub, manager, notifications));
            QCOMPARE(hub.exitCode(), 0);
        } else {
            QVERIFY(finishedNotifying(hub, manager, notifications));
            QCOMPARE(hub.exitCode(), 1);
            QCOMPARE(findNotification(notifications, "READY=1"), -1);
        }
    }

    // The real thing where systemd runs and the test may start units: the hub as a transient service of Type=notify
    // (systemd-run returns once the start job has ended) is "active" only when every front takes a connection.
    void unitIsActiveOnlyOnceTheFrontsListen() {
#ifndef OSTREL_HUB_SD_NOTIFY
        QSKIP("built without libsystemd: the hub tells the service manager nothing");
#endif
        if (!QFileInfo::exists(QStringLiteral("/run/systemd/system")))
            QSKIP("systemd is not the service manager of this machine (no /run/systemd/system)");
        if (::geteuid() != 0)
            QSKIP("starting a system unit needs root");
        const QString systemdRun = QStandardPaths::findExecutable(QStringLiteral("systemd-run"));
        const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
        if (systemdRun.isEmpty() || systemctl.isEmpty())
            QSKIP("systemd-run or systemctl is not installed");
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const quint16 front = freePortRange(2);
        const quint16 page = front + 1;
        const QString unit = QStringLiteral("ostrel-hub-test-%1.service").arg(QCoreApplication::applicationPid());

        QProcess run;
        run.start(systemdRun, {"--unit", unit, "--collect", "--quiet", "-p", "Type=notify", "-p", "NotifyAccess=main",
                               program(), "--no-state", "--front-base", QString::number(front), "--web",
                               QStringLiteral("127.0.0.1:%1").arg(page),
                               QStringLiteral("stage=127.0.0.1:%1").arg(amplifier.serverPort())});
        const auto stopUnit = qScopeGuard([&] { QProcess::execute(systemctl, {"stop", unit}); });
        QVERIFY(QTest::qWaitFor([&] { return run.state() == QProcess::NotRunning; }, 30000));
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 run.readAllStandardError().constData());

        QProcess state;
        state.start(systemctl, {"is-active", unit});
        QVERIFY(state.waitForFinished(10000));
        QCOMPARE(state.readAllStandardOutput().trimmed(), QByteArray("active"));
        QTcpSocket client;
        QTcpSocket browser;
        client.connectToHost(QHostAddress::LocalHost, front);
        browser.connectToHost(QHostAddress::LocalHost, page);
        QVERIFY(client.waitForConnected(1000));
        QVERIFY(browser.waitForConnected(1000));
    }

    // With WatchdogSec= the hub's event loop says WATCHDOG=1 at half the interval, all the while it runs. SIGHUP is
    // RELOADING=1 until the configuration is taken, or refused, and READY=1 again; SIGTERM is STOPPING=1.
    void keepsTheServiceManagerInformed() {
#ifndef OSTREL_HUB_SD_NOTIFY
        QSKIP("built without libsystemd: the hub tells the service manager nothing");
#endif
        AmplifierServer stage(loopbackEmulatorOptions());
        AmplifierServer spare(loopbackEmulatorOptions());
        AmplifierServer extra(loopbackEmulatorOptions());
        QVERIFY(stage.listen());
        QVERIFY(spare.listen());
        QVERIFY(extra.listen());
        QTemporaryDir folder;
        const QString config = folder.filePath("hub.conf");
        const auto writeConfig = [&config](const QByteArray& text) {
            QFile file(config);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        const QByteArray stageLine = "stage=127.0.0.1:" + QByteArray::number(stage.serverPort()) + "\n";
        QVERIFY(writeConfig(stageLine + "spare=127.0.0.1:" + QByteArray::number(spare.serverPort()) + "\n"));
        NotifySocket manager(folder.filePath("notify"));
        QVERIFY(manager.isBound());
        QProcess hub;
        hub.setProcessEnvironment(serviceEnvironment(folder.filePath("notify"), 200000));
        hub.start(program(), {"--front-base", QString::number(freePortRange(3)), "--no-web", "--config", config});
        QVERIFY(hub.waitForStarted(5000));

        QList<QByteArrayList> notifications;
        const auto notified = [&](const std::function<bool()>& enough) {
            return QTest::qWaitFor(
                       [&] {
                           notifications += manager.take();
                           return enough() || hub.state() != QProcess::Running;
                       },
                       10000) &&
                   hub.state() == QProcess::Running;
        };
        QVERIFY(notified([&] { return findNotification(notifications, "READY=1") >= 0; }));
        QVERIFY(notifications[findNotification(notifications, "READY=1")].contains("STATUS=serving 2 amplifiers"));
        QVERIFY(notified([&] { return countNotifications(notifications, "WATCHDOG=1") >= 5; }));

        // A reload that removes an amplifier and adds another; one that would remove the new one but is refused for a
        // broken line; the same without that line. Each ends in READY=1 with what the hub serves then.
        const QByteArray extraLine = "extra=127.0.0.1:" + QByteArray::number(extra.serverPort()) + "\n";
        const QList<std::pair<QByteArray, QByteArray>> reloads{{stageLine + extraLine, "serving 2 amplifiers"},
                                                               {stageLine + "bad name=h\n", "serving 2 amplifiers"},
                                                               {stageLine, "serving 1 amplifier"}};
        for (const auto& [text, status] : reloads) {
            QVERIFY(writeConfig(text));
            notifications.clear();
            ::kill(pid_t(hub.processId()), SIGHUP);
            qsizetype reloading = -1;
            qsizetype ready = -1;
            QVERIFY(notified([&] {
                reloading = findNotification(notifications, "RELOADING=1");
                ready = reloading < 0 ? -1 : findNotification(notifications, "READY=1", reloading + 1);
                return ready >= 0;
            }));
            QVERIFY2(findNotification(notifications, "READY=1") > reloading, text.constData());
            QVERIFY2(notifications[ready].contains("STATUS=" + status), notifications[ready].join('\n').constData());
            QVERIFY(std::any_of(notifications[reloading].begin(), notifications[reloading].end(),
                                [](const QByteArray& line) { return line.startsWith("MONOTONIC_USEC="); }));
        }
        // The watchdog goes on after the reloads.
        notifications.clear();
        QVERIFY(notified([&] { return countNotifications(notifications, "WATCHDOG=1") >= 3; }));

        notifications.clear();
        hub.terminate();
        QVERIFY(finishedNotifying(hub, manager, notifications));
        QCOMPARE(hub.exitCode(), 0);
        const qsizetype stopping = findNotification(notifications, "STOPPING=1");
        QVERIFY(stopping >= 0);
        QCOMPARE(findNotification(notifications, "READY=1", stopping), -1);
    }

    // The program's own intervals: reconnect pauses of 1, 2 and 4 s after a link that the amplifier closes at once,
    // and a settings read every 5 s while idle.
    void productionPausesAndPoll() {
        QTcpServer closing;
        QVERIFY(closing.listen(QHostAddress::LocalHost, 0));
        QList<qint64> connects;
        QElapsedTimer clock;
        clock.start();
        connect(&closing, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = closing.nextPendingConnection()) {
                connects << clock.elapsed();
                socket->close();
                socket->deleteLater();
            }
        });
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        QList<qint64> reads;
        connect(&amplifier, &AmplifierServer::settingsSent, this, [&] { reads << clock.elapsed(); });

        QProcess hub;
        hub.start(program(), {"--front-base", QString::number(freePortRange(2)), "--no-web",
                              QStringLiteral("gone=127.0.0.1:%1").arg(closing.serverPort()),
                              QStringLiteral("idle=127.0.0.1:%1").arg(amplifier.serverPort())});
        QVERIFY(hub.waitForStarted(5000));
        // 7 s of pauses and two 5 s polls are due; a loaded machine may take longer.
        (void)QTest::qWaitFor(
            [&] { return (connects.size() >= 4 && reads.size() >= 3) || hub.state() != QProcess::Running; }, 30000);
        QVERIFY2(connects.size() >= 4 && reads.size() >= 3,
                 qPrintable(QStringLiteral("%1 connects, %2 reads; the hub's log:\n%3")
                                .arg(connects.size())
                                .arg(reads.size())
                                .arg(QString::fromLocal8Bit(hub.readAllStandardError()))));
        hub.terminate();
        QVERIFY(hub.waitForFinished(10000));

        // Qt's timers may fire up to 5 % early; a pause that did not grow would be half as long.
        const QList<qint64> pauses{connects[1] - connects[0], connects[2] - connects[1], connects[3] - connects[2]};
        QVERIFY2(pauses[0] >= 900 && pauses[0] < 1900, qPrintable(QString::number(pauses[0])));
        QVERIFY2(pauses[1] >= 1800 && pauses[1] < 3900, qPrintable(QString::number(pauses[1])));
        QVERIFY2(pauses[2] >= 3600 && pauses[2] < 7900, qPrintable(QString::number(pauses[2])));
        for (int i = 1; i < 3; ++i)
            QVERIFY2(reads[i] - reads[i - 1] >= 4500, qPrintable(QString::number(reads[i] - reads[i - 1])));
    }
};

QTEST_GUILESS_MAIN(TestHubProgram)
#include "tst_hubprogram.moc"
