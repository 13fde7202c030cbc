// ostrel-bench-hub --hub PATH [--sim PATH] [--log FILE] MODE [COUNT]: ostrel-hub as a process between clients and
// emulated amplifiers, each figure against a reference in the same run.
//   latency [CHANGES]  a setting command through the hub until its last byte is at the emulator, against the same
//                      command through socat (one connection to an emulator of its own), in turns, and both against
//                      the command sent to a third emulator directly, for information (1000 changes)
//   fanout [CHANGES]   one of 64 clients changes a setting until the last of the 63 others has the pushed settings,
//                      against a plain relay's push to 63 clients, and against one direct round trip from the command
//                      to its "X" for information (200 changes)
//   rack [SECONDS]     256 amplifiers of one emulator process (--sim), 4 clients each, idle at the default poll: the
//                      hub's peak memory and its CPU time (60 s)
//   capacity [SECONDS] 1,024 amplifiers of one emulator process (--sim) with 4 protocol clients each, 200 WebSocket
//                      clients and 64 OSC subscribers in one hub, idle at the default poll: its peak memory against
//                      64 MiB and its CPU time against 1.5 x the emulator's answering the same polls (60 s); then
//                      one of 64 clients of the first amplifier changes until the last of the 63 others has the push,
//                      against a plain relay's push to 63 clients (200 changes)
//   soak [CHANGES]     10 clients make 100,000 changes in all through one hub: its peak memory at the end against its
//                      peak after the first 1,000
//   attack [CHANGES]   a change through the protocol front while 1,000 slow connections hold the web port and
//                      10,000 OSC datagrams a second hit the OSC port, against the same change on the same hub
//                      before the attack, with the hub's resident memory before and after (200 changes each)
//   osc [CHANGES]      a change sent as OSC to the hub's --osc port until its last byte is at the emulator, against the
//                      same kind of change on the amplifier-protocol front of the same hub, alternating (1000 changes)
//   state [CHANGES]    a change through a hub that keeps its state (--state-dir, a new folder) until its last byte is
//                      at the emulator, against the same change through a hub started with --no-state, in turns
//                      (1000 changes)
//   recall [ROUNDS]    a scene that changes all 24 settings of each of 64 emulated amplifiers recalled through the
//                      hub's HTTP interface until its answer with the last outcome, against `ostrel-ctl restore` of
//                      the same settings sent directly to 64 amplifiers of a second emulator; two scenes in turns
//                      (10 rounds; needs --sim and --ctl)
//   fader [MESSAGES]   a fader swept over OSC (gain/norm, 200 messages over 2 s) to an emulator that paces its answers
//                      as the amplifier does: the last value at the amplifier after the last message, against one
//                      direct round trip at that pace; the amplifier's writes against the sweep's length in such
//                      round trips (amplifier cycles); the longest queue the hub saw
//   mqtt [CHANGES]     a change published on the hub's MQTT set topic until its last byte is at the emulator, against
//                      the same kind of change on the amplifier-protocol front of the same hub, alternating (1000)
//   building [CHANGES] 16 hubs of 16 amplifiers on one broker: a gain published on set until a subscriber of ostrel/#
//                      has the new value, against the broker's own publish-to-subscribe round trip (256 changes)
// The emulators of latency, fanout, soak, osc and state run in this process on a thread of their own, answering at
// once, so that the moment a command's last byte arrives is known; the clients run on the main thread.
#include "AmplifierServer.h"
#include "Clock.h"
#include "FigureLine.h"
#include "HubAttack.h"
#include "HubProcess.h"
#include "MqttBench.h"
#include "OscClient.h"
#include "OscPacketCodec.h"
#include "PlainRelay.h"
#include "ProtocolClient.h"
#include "Snapshot.h"
#include "Statistics.h"
#include "Waiting.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

constexpr auto answerLimit = 5s;
// Polls of the idle hub would land in the middle of the measured changes; the rack measures them on their own.
const QStringList quietPoll{QStringLiteral("--poll"), QStringLiteral("3600")};

struct Paths {
    QString hub;
    QString sim;
    QString ctl;
    QString log;
};

// The change of round `round`: every channel in turn, its gain stepping through the whole range, always to a value
// other than the one it has (the emulators start at 0): the hub pushes only settings that differ.
struct Change {
    int channel;
    int gain;
    QByteArray line;
};
Change changeFor(int round) {
    const int channel = round % 4 + 1;
    const int gain = ((round / 4) * 7 + 1) % 67;
    return {channel, gain, QStringLiteral("g%1=%2\r\n").arg(channel).arg(gain).toLatin1()};
}

// The gain character of `channel` in a settings reply: "d", three characters, five per channel, then the gains.
bool replyHasGain(const QByteArray& reply, int channel, int gain) {
    return reply.size() == 32 && reply[4 + 20 + channel - 1] == char('0' + gain);
}

// An emulator in this process on the peer thread, answering at once, that notes when each command and each settings
// reply went through it.
class QuickEmulator {
public:
    // piecePauseMs: the pause between two of its writes; 0 answers at once, the emulator's default paces its answers
    // as the amplifier does.
    explicit QuickEmulator(WorkerThread& thread, int piecePauseMs = 0)
        : m_thread(thread) {
        SimOptions options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.quiet = true;
        options.piecePauseMs = piecePauseMs;
        options.keepHistory = false;
        m_thread.run([&] {
            m_server = std::make_unique<AmplifierServer>(options);
            if (m_server->listen())
                m_port = m_server->serverPort();
            QObject::connect(m_server.get(), &AmplifierServer::commandApplied, m_server.get(),
                             [this](const QByteArray& line) {
                                 arrivedAt = nowNs();
                                 if (line == m_watched)
                                     watchedAt = arrivedAt.load();
                                 ++commands;
                                 wakeMainThread();
                             });
            QObject::connect(m_server.get(), &AmplifierServer::settingsSent, m_server.get(), [this] {
                ++dumps;
                wakeMainThread();
            });
        });
    }
    ~QuickEmulator() {
        m_thread.run([&] { m_server.reset(); });
    }
    quint16 port() const { return m_port; }
    // watchedAt is the time the command line (without CR LF) last arrived.
    void watch(const QByteArray& line) {
        m_thread.run([&] { m_watched = line; });
    }

    std::atomic<long long> arrivedAt{0};
    std::atomic<long long> watchedAt{0};
    std::atomic<int> commands{0};
    std::atomic<int> dumps{0};

private:
    // The main thread may be asleep in waitUntil on one of the counts above; an event makes it look again.
    static void wakeMainThread() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    }

    WorkerThread& m_thread;
    std::unique_ptr<AmplifierServer> m_server;
    quint16 m_port = 0;
    QByteArray m_watched; // read and written on the peer thread only
};

// Starts the hub for the emulators' ports and waits until a client of each amplifier gets the settings.
bool startHub(HubProcess& hub, const QStringList& amplifiers, quint16 frontBase, const QStringList& options) {
    QStringList arguments = options;
    // The browser page is measured on its own (ostrel-bench-web); here it would only hold a fixed port.
    if (!options.contains(QStringLiteral("--web")))
        arguments << QStringLiteral("--no-web");
    arguments << QStringLiteral("--front-base") << QString::number(frontBase) << amplifiers;
    if (!hub.start(arguments))
        return false;
    for (int k = 0; k < amplifiers.size(); ++k) {
        const bool served = waitUntil(
            [&] {
                ProtocolClient probe;
                if (!probe.connectTo(quint16(frontBase + k), 1000))
                    return false;
                probe.send("dump\r\n");
                return waitUntil([&] { return probe.replies > 0 || !probe.isConnected(); }, 2s) && probe.replies > 0;
            },
            30s);
        if (!served)
            return false;
    }
    return true;
}

// The hub leaves 10 ms between two writes to a client, as the amplifier does between two answers; changes this far
// apart are each measured on their own rather than waiting behind the last one's pause.
constexpr auto changeGap = 20ms;
// After a change the hub may read the settings again; the next change waits until that is done, so that every
// change starts with the hub idle. `readsAgain` is learned from the first change.
struct SettleRule {
    bool readsAgain = false;
    bool learned = false;
    bool settle(const QuickEmulator& amplifier, int dumpsBefore) {
        if (!learned) {
            learned = true;
            readsAgain = waitUntil([&] { return amplifier.dumps > dumpsBefore; }, 300ms);
            return true;
        }
        return !readsAgain || waitUntil([&] { return amplifier.dumps > dumpsBefore; }, answerLimit);
    }
};

// The median and p99 lines of a figure against its reference; a target of 0 prints them for information only.
void printPercentiles(const QString& what, const std::vector<double>& ours, const QString& reference,
                      const std::vector<double>& theirs, double target, int count) {
    for (const double fraction : {0.5, 0.99}) {
        const QString statistic = fraction == 0.5 ? QStringLiteral("median") : QStringLiteral("p99");
        const double figure = percentile(ours, fraction);
        const double base = percentile(theirs, fraction);
        printFigure({QStringLiteral("%1, %2 of %3: %4 ms").arg(what, statistic).arg(count).arg(figure, 0, 'f', 3),
                     QStringLiteral("%1, %2: %3 ms").arg(reference, statistic).arg(base, 0, 'f', 3), figure / base,
                     target > 0 ? QStringLiteral("<= %1").arg(target) : QString(),
                     target <= 0 || figure / base <= target, thisCommand()});
    }
}

// The relay a user would put in front of a device that takes one client: socat holding one connection to the
// amplifier for one client on a port of its own. Ends it with the object.
class SocatRelay {
public:
    SocatRelay() = default;
    SocatRelay(const SocatRelay&) = delete;
    SocatRelay& operator=(const SocatRelay&) = delete;
    ~SocatRelay() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    // Starts socat on `port` towards the amplifier on `amplifierPort`; false when it did not start.
    bool start(quint16 port, quint16 amplifierPort) {
        m_process.start(QStringLiteral("socat"), {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                                                  QStringLiteral("TCP:127.0.0.1:%1").arg(amplifierPort)});
        return m_process.waitForStarted(5000);
    }
    QString commandLine() const { return QStringLiteral("socat ") + m_process.arguments().join(QLatin1Char(' ')); }

private:
    QProcess m_process;
};

// A change as it arrives at the emulator: the time from sending `command` on `client` until its last byte was at
// `amplifier` and its "X" was back; negative when either did not come.
double changeToEmulator(ProtocolClient& client, QuickEmulator& amplifier, const QByteArray& command) {
    const int acks = client.acknowledgements;
    amplifier.arrivedAt = 0;
    const long long sent = nowNs();
    client.send(command);
    if (!waitUntil([&] { return client.acknowledgements > acks; }, answerLimit) || amplifier.arrivedAt == 0)
        return -1;
    return nsToMs(amplifier.arrivedAt - sent);
}

// The same change in turns through the hub, through socat and straight to an emulator of its own, each to its last
// byte at the emulator; the hub is held to socat, and both are printed against the direct change.
int latency(const Paths& paths, int changes) {
    WorkerThread peerThread;
    QuickEmulator behindHub(peerThread);
    QuickEmulator behindSocat(peerThread);
    QuickEmulator direct(peerThread);
    const quint16 frontBase = freePortRange(1);
    const quint16 socatPort = freePortRange(1);
    if (behindHub.port() == 0 || behindSocat.port() == 0 || direct.port() == 0 || frontBase == 0 || socatPort == 0 ||
        socatPort == frontBase)
        return fail(QStringLiteral("no free ports"));
    HubProcess hub(paths.hub, paths.log);
    if (!startHub(hub, {QStringLiteral("127.0.0.1:%1").arg(behindHub.port())}, frontBase, quietPoll))
        return fail(QStringLiteral("the hub did not serve the amplifier: %1").arg(hub.problem()));
    SocatRelay socat;
    if (!socat.start(socatPort, behindSocat.port()))
        return fail(QStringLiteral("socat did not start (is it installed?)"));
    ProtocolClient throughHub;
    ProtocolClient throughSocat;
    ProtocolClient raw;
    // socat listens a moment after it starts.
    const bool socatUp = waitUntil([&] { return throughSocat.connectTo(socatPort, 200); }, 10s);
    if (!socatUp || !throughHub.connectTo(frontBase, 5000) || !raw.connectTo(direct.port(), 5000))
        return fail(QStringLiteral("the clients did not connect"));

    std::vector<double> ours, relayed, theirs;
    SettleRule rule;
    constexpr int warmUp = 50;
    for (int round = -warmUp; round < changes; ++round) {
        runEventsFor(changeGap);
        const QByteArray command = changeFor(round + warmUp).line;
        const int dumps = behindHub.dumps;
        const double hubbed = changeToEmulator(throughHub, behindHub, command);
        if (hubbed < 0)
            return fail(QStringLiteral("no \"X\" through the hub for change %1").arg(round));
        if (!rule.settle(behindHub, dumps))
            return fail(QStringLiteral("the hub did not read the settings after change %1").arg(round));

        runEventsFor(changeGap);
        const double viaSocat = changeToEmulator(throughSocat, behindSocat, command);
        if (viaSocat < 0)
            return fail(QStringLiteral("no \"X\" through socat for change %1").arg(round));

        const double straight = changeToEmulator(raw, direct, command);
        if (straight < 0)
            return fail(QStringLiteral("no direct \"X\" for change %1").arg(round));
        if (round >= 0) {
            ours.push_back(hubbed);
            relayed.push_back(viaSocat);
            theirs.push_back(straight);
        }
    }
    if (!hub.stop())
        return fail(hub.problem());
    const QString what = QStringLiteral("change through the hub to its last byte at the emulator");
    printPercentiles(what, ours, QStringLiteral("the same change through %1").arg(socat.commandLine()), relayed, 1.2,
                     changes);
    printPercentiles(what, ours, QStringLiteral("the same change sent directly (information)"), theirs, 0, changes);
    printPercentiles(QStringLiteral("change through socat to its last byte at the emulator"), relayed,
                     QStringLiteral("the same change sent directly (information)"), theirs, 0, changes);
    return 0;
}

// The same change in turns through a hub that keeps its state on disk and through one that keeps nothing, each with
// an emulator of its own: what keeping the rack's memory costs a change on its way.
int keptState(const Paths& paths, int changes) {
    WorkerThread peerThread;
    QuickEmulator behindKeeping(peerThread);
    QuickEmulator behindPlain(peerThread);
    const quint16 keepingBase = freePortRange(1);
    const quint16 plainBase = freePortRange(1);
    QTemporaryDir stateDir;
    if (behindKeeping.port() == 0 || behindPlain.port() == 0 || keepingBase == 0 || plainBase == 0 ||
        keepingBase == plainBase || !stateDir.isValid())
        return fail(QStringLiteral("no free ports or no temporary folder"));
    HubProcess keeping(paths.hub, paths.log);
    HubProcess plain(paths.hub, paths.log + QStringLiteral(".no-state"));
    if (!startHub(keeping, {QStringLiteral("127.0.0.1:%1").arg(behindKeeping.port())}, keepingBase,
                  quietPoll + QStringList{QStringLiteral("--state-dir"), stateDir.path()}))
        return fail(QStringLiteral("the hub with state did not serve the amplifier: %1").arg(keeping.problem()));
    if (!startHub(plain, {QStringLiteral("127.0.0.1:%1").arg(behindPlain.port())}, plainBase,
                  quietPoll + QStringList{QStringLiteral("--no-state")}))
        return fail(QStringLiteral("the hub without state did not serve the amplifier: %1").arg(plain.problem()));
    ProtocolClient throughKeeping;
    ProtocolClient throughPlain;
    if (!throughKeeping.connectTo(keepingBase, 5000) || !throughPlain.connectTo(plainBase, 5000))
        return fail(QStringLiteral("the clients did not connect"));

    std::vector<double> kept, notKept;
    SettleRule keepingRule, plainRule;
    constexpr int warmUp = 50;
    for (int round = -warmUp; round < changes; ++round) {
        const QByteArray command = changeFor(round + warmUp).line;
        for (const bool withState : {true, false}) {
            runEventsFor(changeGap);
            QuickEmulator& amplifier = withState ? behindKeeping : behindPlain;
            const int dumps = amplifier.dumps;
            const double time = changeToEmulator(withState ? throughKeeping : throughPlain, amplifier, command);
            if (time < 0)
                return fail(QStringLiteral("no \"X\" through the hub %1 state for change %2")
                                .arg(withState ? QStringLiteral("with") : QStringLiteral("without"))
                                .arg(round));
            if (!(withState ? keepingRule : plainRule).settle(amplifier, dumps))
                return fail(QStringLiteral("the hub did not read the settings after change %1").arg(round));
            if (round >= 0)
                (withState ? kept : notKept).push_back(time);
        }
    }
    if (!keeping.stop())
        return fail(keeping.problem());
    if (!plain.stop())
        return fail(plain.problem());
    printPercentiles(QStringLiteral("change to its last byte at the emulator through the hub keeping its state"), kept,
                     QStringLiteral("the same change through a hub started with --no-state"), notKept, 1.1, changes);
    return 0;
}

// A UDP port of 127.0.0.1 that is free now, picked by the system; 0 when none was.
quint16 freeUdpPort() {
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

// Changes on the protocol front, each to its last byte at the emulator, from round `first` on; empty when one did not
// arrive (problem says which).
std::vector<double> changesThrough(ProtocolClient& client, QuickEmulator& amplifier, int first, int count,
                                   SettleRule& rule, QString* problem) {
    std::vector<double> times;
    for (int round = first; round < first + count; ++round) {
        runEventsFor(changeGap);
        const int acks = client.acknowledgements;
        const int dumps = amplifier.dumps;
        amplifier.arrivedAt = 0;
        const long long sent = nowNs();
        client.send(changeFor(round).line);
        if (!waitUntil([&] { return client.acknowledgements > acks; }, answerLimit) || amplifier.arrivedAt == 0) {
            *problem = QStringLiteral("no \"X\" through the hub for change %1").arg(round);
            return {};
        }
        const long long arrived = amplifier.arrivedAt;
        if (!rule.settle(amplifier, dumps)) {
            *problem = QStringLiteral("the hub did not read the settings after change %1").arg(round);
            return {};
        }
        times.push_back(nsToMs(arrived - sent));
    }
    return times;
}

int attack(const Paths& paths, int changes) {
    constexpr int warmUp = 50;
    WorkerThread peerThread;
    QuickEmulator behindHub(peerThread);
    const quint16 frontBase = freePortRange(1);
    const quint16 webPort = freePortRange(1);
    const quint16 oscPort = freeUdpPort();
    if (behindHub.port() == 0 || frontBase == 0 || webPort == 0 || oscPort == 0 || webPort == frontBase)
        return fail(QStringLiteral("no free ports"));
    HubProcess hub(paths.hub, paths.log);
    const QStringList options =
        quietPoll + QStringList{QStringLiteral("--web"), QStringLiteral("127.0.0.1:%1").arg(webPort),
                                QStringLiteral("--osc"), QStringLiteral("127.0.0.1:%1").arg(oscPort)};
    if (!startHub(hub, {QStringLiteral("127.0.0.1:%1").arg(behindHub.port())}, frontBase, options))
        return fail(QStringLiteral("the hub did not serve the amplifier: %1").arg(hub.problem()));
    ProtocolClient client;
    if (!client.connectTo(frontBase, 5000))
        return fail(QStringLiteral("the client did not connect"));

    SettleRule rule;
    QString problem;
    if (changesThrough(client, behindHub, 0, warmUp, rule, &problem).empty())
        return fail(problem);
    const std::vector<double> calm = changesThrough(client, behindHub, warmUp, changes, rule, &problem);
    if (calm.empty())
        return fail(problem);
    const long long memoryBefore = otherprocess::residentKiB(hub.pid());

    WorkerThread attackThread;
    std::unique_ptr<HubAttack> attacker;
    HubAttack::Plan plan;
    plan.webPort = webPort;
    plan.oscPort = oscPort;
    attackThread.run([&] {
        attacker = std::make_unique<HubAttack>(plan);
        attacker->start();
    });
    const auto openConnections = [&] {
        int open = 0;
        attackThread.run([&] { open = attacker->openConnections(); });
        return open;
    };
    // The measurement starts once the slow connections hold the port (or after 30 s with as many as got in).
    waitUntil([&] { return openConnections() >= plan.slowConnections; }, 30s);
    const int heldAtStart = openConnections();
    const std::vector<double> attacked = changesThrough(client, behindHub, warmUp + changes, changes, rule, &problem);
    const int heldAtEnd = openConnections();
    long long datagrams = 0;
    int closed = 0;
    attackThread.run([&] {
        datagrams = attacker->datagramsSent();
        closed = attacker->closedByHub();
        attacker.reset();
    });
    const long long memoryAfter = otherprocess::residentKiB(hub.pid());
    const long long peak = otherprocess::peakResidentKiB(hub.pid());
    if (attacked.empty())
        return fail(problem);
    if (!hub.stop())
        return fail(hub.problem());
    const double figure = percentile(attacked, 0.5);
    const double base = percentile(calm, 0.5);
    printFigure(
        {QStringLiteral("change through the protocol front under attack (%1 then %2 slow web connections "
                        "held, %3 closed by the hub; %4 OSC datagrams), median of %5: %6 ms; the hub's "
                        "resident memory %7 KiB before, %8 KiB after, peak %9 KiB")
             .arg(heldAtStart)
             .arg(heldAtEnd)
             .arg(closed)
             .arg(datagrams)
             .arg(changes)
             .arg(figure, 0, 'f', 3)
             .arg(memoryBefore)
             .arg(memoryAfter)
             .arg(peak),
         QStringLiteral("the same change on the same hub before the attack, median: %1 ms").arg(base, 0, 'f', 3),
         figure / base, QStringLiteral("<= 2"), figure / base <= 2, thisCommand()});
    return 0;
}

// The change as a control surface sends it: /ostrel/1/CH/gain with the value as an integer.
QByteArray oscDatagramFor(const Change& change) {
    return encodeOscMessage(
        {QStringLiteral("/ostrel/1/%1/gain").arg(change.channel).toLatin1(), {OscArgument::fromInt(change.gain)}});
}

// Both kinds of change go to the same amplifier through the same hub, in turns: the even changes of changeFor() as
// OSC, the odd ones on the amplifier-protocol front, so that each is to a value the channel does not have.
int osc(const Paths& paths, int changes) {
    WorkerThread peerThread;
    QuickEmulator behindHub(peerThread);
    const quint16 frontBase = freePortRange(1);
    const quint16 oscPort = freeUdpPort();
    if (behindHub.port() == 0 || frontBase == 0 || oscPort == 0)
        return fail(QStringLiteral("no free ports"));
    HubProcess hub(paths.hub, paths.log);
    if (!startHub(hub, {QStringLiteral("127.0.0.1:%1").arg(behindHub.port())}, frontBase,
                  quietPoll + QStringList{QStringLiteral("--osc"), QStringLiteral("127.0.0.1:%1").arg(oscPort)}))
        return fail(QStringLiteral("the hub did not serve the amplifier: %1").arg(hub.problem()));
    ProtocolClient protocol;
    OscClient surface;
    if (!protocol.connectTo(frontBase, 5000) || !surface.open(oscPort))
        return fail(QStringLiteral("the clients did not connect"));
    const QByteArray get = encodeOscMessage({"/ostrel/1/get", {}});
    const bool answered =
        waitUntil([&] { return surface.send(get) && waitUntil([&] { return surface.datagrams > 0; }, 1s); }, 30s);
    if (!answered)
        return fail(QStringLiteral("the hub's OSC port did not answer /ostrel/1/get"));

    // Sends one change and waits until the emulator has it and the hub has read the settings after its "X"; the
    // time from sending until the command's last byte was at the emulator, or a negative number.
    SettleRule rule;
    const auto measure = [&](const std::function<bool()>& send) -> double {
        const int dumps = behindHub.dumps;
        behindHub.arrivedAt = 0;
        const long long sent = nowNs();
        if (!send() || !waitUntil([&] { return behindHub.arrivedAt != 0; }, answerLimit))
            return -1;
        const long long arrived = behindHub.arrivedAt;
        return rule.settle(behindHub, dumps) ? nsToMs(arrived - sent) : -1;
    };

    std::vector<double> ours, theirs;
    constexpr int warmUp = 50;
    for (int round = -warmUp; round < changes; ++round) {
        const int index = 2 * (round + warmUp);
        runEventsFor(changeGap);
        const QByteArray datagram = oscDatagramFor(changeFor(index));
        const double overOsc = measure([&] { return surface.send(datagram); });
        if (overOsc < 0)
            return fail(QStringLiteral("OSC change %1 did not reach the emulator").arg(round));

        runEventsFor(changeGap);
        const QByteArray line = changeFor(index + 1).line;
        const double overProtocol = measure([&] {
            protocol.send(line);
            return true;
        });
        if (overProtocol < 0)
            return fail(QStringLiteral("change %1 on the protocol front did not reach the emulator").arg(round));
        if (round >= 0) {
            ours.push_back(overOsc);
            theirs.push_back(overProtocol);
        }
    }
    if (!hub.stop())
        return fail(hub.problem());
    printPercentiles(QStringLiteral("OSC change through the hub to its last byte at the emulator"), ours,
                     QStringLiteral("the same change on the hub's amplifier-protocol front"), theirs, 1.2, changes);
    return 0;
}

// The longest queue the hub logged when it stopped ("at most N changes waited at once"), or -1.
int longestQueueLogged(const QString& logPath) {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression line(QStringLiteral("at most (\\d+) changes waited at once"));
    int longest = -1;
    for (const QRegularExpressionMatch& match : line.globalMatch(QString::fromUtf8(log.readAll())))
        longest = std::max(longest, match.captured(1).toInt());
    return longest;
}

// A fader on a control surface: `messages` gain/norm values of channel 1 over 2 s, up from 0.0 to 1.0 and, with the
// last message, back to 0.5, so that the last value is one the amplifier holds only if the last message reached it.
// The emulators pace their answers as the amplifier does, so that a sweep outruns them as it outruns an amplifier.
int fader(const Paths& paths, int messages) {
    constexpr auto sweepLength = 2000ms;
    constexpr int roundTripCount = 20;
    WorkerThread peerThread;
    QuickEmulator behindHub(peerThread, SimOptions{}.piecePauseMs);
    QuickEmulator direct(peerThread, SimOptions{}.piecePauseMs);
    const quint16 frontBase = freePortRange(1);
    const quint16 oscPort = freeUdpPort();
    if (behindHub.port() == 0 || direct.port() == 0 || frontBase == 0 || oscPort == 0 || messages < 2)
        return fail(QStringLiteral("no free ports"));

    // The reference: a fader that writes straight to the second emulator, each command as soon as the last one's "X"
    // is in, so that every round trip runs at the amplifier's own pace, as the hub's writes during a sweep do.
    ProtocolClient raw;
    if (!raw.connectTo(direct.port(), 5000))
        return fail(QStringLiteral("the direct client did not connect"));
    std::vector<double> roundTrips;
    for (int round = 0; round <= roundTripCount; ++round) {
        const int acks = raw.acknowledgements;
        const long long sent = nowNs();
        raw.send(changeFor(round).line);
        if (!waitUntil([&] { return raw.acknowledgements > acks; }, answerLimit))
            return fail(QStringLiteral("no direct \"X\" for round %1").arg(round));
        if (round > 0) // the first met an idle amplifier
            roundTrips.push_back(nsToMs(raw.lastAckNs - sent));
    }
    const double roundTrip = percentile(roundTrips, 0.5);

    HubProcess hub(paths.hub, paths.log);
    if (!startHub(hub, {QStringLiteral("127.0.0.1:%1").arg(behindHub.port())}, frontBase,
                  quietPoll + QStringList{QStringLiteral("--osc"), QStringLiteral("127.0.0.1:%1").arg(oscPort)}))
        return fail(QStringLiteral("the hub did not serve the amplifier: %1").arg(hub.problem()));
    OscClient surface;
    if (!surface.open(oscPort))
        return fail(QStringLiteral("the surface did not open its port"));
    const QByteArray get = encodeOscMessage({"/ostrel/1/get", {}});
    if (!waitUntil([&] { return surface.send(get) && waitUntil([&] { return surface.datagrams > 0; }, 1s); }, 30s))
        return fail(QStringLiteral("the hub's OSC port did not answer /ostrel/1/get"));

    std::vector<QByteArray> sweep;
    for (int n = 0; n < messages - 1; ++n)
        sweep.push_back(
            encodeOscMessage({"/ostrel/1/1/gain/norm", {OscArgument::fromFloat(double(n) / double(messages - 2))}}));
    sweep.push_back(encodeOscMessage({"/ostrel/1/1/gain/norm", {OscArgument::fromFloat(0.5)}}));
    behindHub.watch("g1=33");
    runEventsFor(200ms);
    const int writesBefore = behindHub.commands;
    const long long start = nowNs();
    long long lastSent = 0;
    for (int n = 0; n < messages; ++n) {
        // Each message at its moment of the sweep, whatever the event loop did in between.
        const long long due = start + (long long)(n)*std::chrono::nanoseconds(sweepLength).count() / (messages - 1);
        while (nowNs() < due)
            runEventsFor(std::chrono::milliseconds(std::max<long long>(1, (due - nowNs()) / 1'000'000)));
        lastSent = nowNs();
        if (!surface.send(sweep[size_t(n)]))
            return fail(QStringLiteral("the surface could not send message %1").arg(n));
    }
    if (!waitUntil([&] { return behindHub.watchedAt > lastSent; }, answerLimit))
        return fail(QStringLiteral("the sweep's last value did not reach the amplifier"));
    const double lastValueAfter = nsToMs(behindHub.watchedAt - lastSent);
    const double sweepMs = nsToMs(behindHub.watchedAt - start);
    runEventsFor(500ms); // whatever else the hub would still write
    const int writes = behindHub.commands - writesBefore;
    if (!hub.stop())
        return fail(hub.problem());
    const int longestQueue = longestQueueLogged(paths.log);
    const double cycles = sweepMs / roundTrip;

    printFigure({QStringLiteral("fader sweep of %1 OSC gain/norm messages over %2 ms: its last value at the "
                                "amplifier %3 ms after the last message")
                     .arg(messages)
                     .arg(sweepLength.count())
                     .arg(lastValueAfter, 0, 'f', 3),
                 QStringLiteral("one direct round trip at the amplifier's pace, command to \"X\", median of %1: %2 ms")
                     .arg(roundTripCount)
                     .arg(roundTrip, 0, 'f', 3),
                 lastValueAfter / roundTrip, QStringLiteral("<= 3"), lastValueAfter / roundTrip <= 3, thisCommand()});
    printFigure({QStringLiteral("the same sweep: %1 amplifier writes").arg(writes),
                 QStringLiteral("the sweep's %1 ms (first message to the last value at the amplifier) in amplifier "
                                "cycles of one direct round trip: %2 cycles")
                     .arg(sweepMs, 0, 'f', 1)
                     .arg(cycles, 0, 'f', 1),
                 writes / cycles, QStringLiteral("<= 1"), writes <= cycles, thisCommand()});
    printFigure(
        {QStringLiteral("the same sweep: the longest queue the hub saw, %1 change(s) waiting").arg(longestQueue),
         QStringLiteral("1 per setting, one setting swept"), double(longestQueue), QStringLiteral("<= 1"),
         longestQueue >= 0 && longestQueue <= 1, thisCommand()});
    return 0;
}

// The clients of one server: the first changes a setting, the others wait for the settings pushed to them.
class ClientGroup {
public:
    bool connect(quint16 port, int count) {
        for (int n = 0; n < count; ++n) {
            m_clients.push_back(std::make_unique<ProtocolClient>());
            if (!m_clients.back()->connectTo(port, 5000))
                return false;
        }
        return true;
    }

    // Sends the change from the first client; the time from sending until the last of the others had a settings
    // reply with the new gain, in ms, or a negative number when one did not get it.
    double push(const Change& change, QString* problem) {
        ProtocolClient& changer = *m_clients.front();
        std::vector<int> repliesBefore;
        for (const auto& client : m_clients)
            repliesBefore.push_back(client->replies);
        const int acks = changer.acknowledgements;
        const long long sent = nowNs();
        changer.send(change.line);
        const auto allPushed = [&] {
            for (std::size_t n = 1; n < m_clients.size(); ++n) {
                if (m_clients[n]->replies == repliesBefore[n])
                    return false;
            }
            return changer.acknowledgements > acks;
        };
        if (!waitUntil(allPushed, answerLimit)) {
            *problem = QStringLiteral("did not reach every client");
            return -1;
        }
        long long last = 0;
        for (std::size_t n = 1; n < m_clients.size(); ++n) {
            const ProtocolClient& client = *m_clients[n];
            if (!replyHasGain(client.lastReply, change.channel, change.gain)) {
                *problem = QStringLiteral("client %1 was pushed %2 after %3")
                               .arg(n)
                               .arg(QString::fromLatin1(client.lastReply), QString::fromLatin1(change.line.trimmed()));
                return -1;
            }
            last = std::max(last, client.lastReplyNs);
        }
        return nsToMs(last - sent);
    }

private:
    std::vector<std::unique_ptr<ProtocolClient>> m_clients;
};

int fanout(const Paths& paths, int changes) {
    constexpr int clientCount = 64;
    WorkerThread peerThread;
    QuickEmulator behindHub(peerThread);
    QuickEmulator direct(peerThread);
    std::unique_ptr<PlainRelay> relay;
    peerThread.run([&] {
        relay = std::make_unique<PlainRelay>();
        relay->listen();
    });
    const auto dropRelay = qScopeGuard([&] { peerThread.run([&] { relay.reset(); }); });
    const quint16 frontBase = freePortRange(1);
    if (behindHub.port() == 0 || direct.port() == 0 || relay->port() == 0 || frontBase == 0)
        return fail(QStringLiteral("no free ports"));
    HubProcess hub(paths.hub, paths.log);
    if (!startHub(hub, {QStringLiteral("127.0.0.1:%1").arg(behindHub.port())}, frontBase, quietPoll))
        return fail(QStringLiteral("the hub did not serve the amplifier: %1").arg(hub.problem()));
    ClientGroup throughHub;
    ClientGroup throughRelay;
    if (!throughHub.connect(frontBase, clientCount) || !throughRelay.connect(relay->port(), clientCount))
        return fail(QStringLiteral("the clients did not connect"));
    ProtocolClient raw;
    if (!raw.connectTo(direct.port(), 5000))
        return fail(QStringLiteral("the direct client did not connect"));

    std::vector<double> ours, theirs, floor;
    SettleRule rule;
    constexpr int warmUp = 10;
    for (int round = -warmUp; round < changes; ++round) {
        runEventsFor(changeGap);
        const Change change = changeFor(round + warmUp);
        const int dumps = behindHub.dumps;
        QString problem;
        const double pushed = throughHub.push(change, &problem);
        if (pushed < 0)
            return fail(QStringLiteral("change %1 through the hub %2").arg(round).arg(problem));
        if (!rule.settle(behindHub, dumps))
            return fail(QStringLiteral("the hub did not read the settings after change %1").arg(round));

        const int rawAcks = raw.acknowledgements;
        const long long rawSent = nowNs();
        raw.send(change.line);
        if (!waitUntil([&] { return raw.acknowledgements > rawAcks; }, answerLimit))
            return fail(QStringLiteral("no direct \"X\" for change %1").arg(round));

        runEventsFor(changeGap);
        const double relayed = throughRelay.push(change, &problem);
        if (relayed < 0)
            return fail(QStringLiteral("change %1 through the plain relay %2").arg(round).arg(problem));
        if (round >= 0) {
            ours.push_back(pushed);
            theirs.push_back(nsToMs(raw.lastAckNs - rawSent));
            floor.push_back(relayed);
        }
    }
    if (!hub.stop())
        return fail(hub.problem());
    const QString what = QStringLiteral("change by one client until the last of 63 others has the pushed settings");
    printPercentiles(what, ours, QStringLiteral("a plain relay's push to 63 clients"), floor, 1.5, changes);
    printPercentiles(what, ours, QStringLiteral("one direct round trip, command to \"X\" (information)"), theirs, 0,
                     changes);
    return 0;
}

// The emulator program serving `count` amplifiers on free ports; their addresses, or none.
QStringList startEmulatorProcess(QProcess& emulator, const QString& program, int count) {
    emulator.start(program, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--count"),
                             QString::number(count), QStringLiteral("--quiet")});
    QStringList addresses;
    const bool named = waitUntil(
        [&] {
            while (emulator.canReadLine())
                addresses << QString::fromLatin1(emulator.readLine()).trimmed().section(QLatin1Char(' '), -1);
            return addresses.size() >= count || emulator.state() == QProcess::NotRunning;
        },
        30s);
    return named && addresses.size() == count ? addresses : QStringList();
}

// The settings string of a scene in which every row of every channel differs from the other scene's: scene 0 has every
// switch on and low levels, scene 1 every switch off and high ones.
QByteArray sceneSettings(int scene) {
    QByteArray raw;
    for (int channel = 0; channel < 4; ++channel)
        raw += scene == 0 ? "01111" : "00000";
    for (int channel = 0; channel < 4; ++channel)
        raw += char('0' + (scene == 0 ? 10 : 40) + channel);
    for (int channel = 0; channel < 4; ++channel)
        raw += char('0' + (scene == 0 ? 2 : 12) + channel);
    return raw;
}

// A snapshot file of the amplifiers at `hosts`, named `names` (the hub's names; empty for ostrel-ctl), all holding
// the scene's settings.
QByteArray sceneFile(int scene, const QStringList& hosts, const QStringList& names) {
    Snapshot snapshot;
    snapshot.time = QDateTime::currentDateTimeUtc();
    const QByteArray raw = sceneSettings(scene);
    for (qsizetype k = 0; k < hosts.size(); ++k)
        snapshot.amplifiers << SnapshotAmplifier{names.value(k), hosts[k], decodeRemoteSettings(raw), raw};
    return snapshotJson(snapshot);
}

// One HTTP request to the hub's web front on `port`: the whole answer, head and body, or nothing.
std::optional<QByteArray> httpRequest(quint16 port, const QByteArray& method, const QByteArray& path,
                                      const QByteArray& body) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return std::nullopt;
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\nContent-Type: " + "application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Read to the end of the body its Content-Length gives: the hub keeps the connection for a next request.
    QByteArray answer;
    const auto whole = [&answer] {
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *(\\d+)"),
                                               QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = length.match(QString::fromLatin1(answer.left(headEnd + 2)));
        return match.hasMatch() && answer.size() >= headEnd + 4 + match.captured(1).toLongLong();
    };
    while (!whole() && socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000))
        answer += socket.readAll();
    answer += socket.readAll();
    return whole() ? std::optional<QByteArray>(answer) : std::nullopt;
}

// A scene recalled through the hub against ostrel-ctl restoring the same settings directly, on emulators of their
// own that start alike; each round recalls the other scene, so every recall changes all 24 settings everywhere.
int sceneRecall(const Paths& paths, int rounds) {
    constexpr int amplifierCount = 64;
    QProcess behindHub;
    QProcess direct;
    const auto stopEmulators = qScopeGuard([&] {
        for (QProcess* emulator : {&behindHub, &direct}) {
            emulator->kill();
            emulator->waitForFinished(5000);
        }
    });
    const QStringList hubAmplifiers = startEmulatorProcess(behindHub, paths.sim, amplifierCount);
    const QStringList directAmplifiers = startEmulatorProcess(direct, paths.sim, amplifierCount);
    if (hubAmplifiers.isEmpty() || directAmplifiers.isEmpty())
        return fail(QStringLiteral("the emulators did not name their %1 ports").arg(amplifierCount));
    QStringList names;
    QStringList configured;
    for (int k = 0; k < amplifierCount; ++k) {
        names << QStringLiteral("amp%1").arg(k + 1);
        configured << names.last() + QLatin1Char('=') + hubAmplifiers[k];
    }
    const quint16 frontBase = freePortRange(amplifierCount);
    const quint16 webPort = freePortRange(1);
    QTemporaryDir work;
    if (frontBase == 0 || webPort == 0 || !work.isValid())
        return fail(QStringLiteral("no free ports or no temporary folder"));
    HubProcess hub(paths.hub, paths.log);
    if (!startHub(hub, configured, frontBase,
                  quietPoll + QStringList{QStringLiteral("--web"), QStringLiteral("127.0.0.1:%1").arg(webPort),
                                          QStringLiteral("--state-dir"), work.filePath(QStringLiteral("state"))}))
        return fail(QStringLiteral("the hub did not serve the amplifiers: %1").arg(hub.problem()));
    QStringList sceneFiles;
    for (const int scene : {0, 1}) {
        const QByteArray name = "scene" + QByteArray::number(scene);
        const auto imported =
            httpRequest(webPort, "PUT", "/api/scenes/" + name + "/file", sceneFile(scene, hubAmplifiers, names));
        if (!imported || !imported->startsWith("HTTP/1.1 201"))
            return fail(QStringLiteral("the hub did not import %1: %2")
                            .arg(QString::fromLatin1(name), QString::fromUtf8(imported.value_or("no answer"))));
        sceneFiles << work.filePath(QStringLiteral("scene%1.json").arg(scene));
        QFile file(sceneFiles.last());
        const QByteArray bytes = sceneFile(scene, directAmplifiers, {});
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return fail(QStringLiteral("cannot write %1").arg(sceneFiles.last()));
    }

    std::vector<double> throughHub, restored;
    for (int round = -1; round < rounds; ++round) { // round -1 warms both up
        const int scene = (round + 1) % 2;
        long long start = nowNs();
        const auto answer = httpRequest(webPort, "POST", "/api/scenes/scene" + QByteArray::number(scene) + "/recall",
                                        R"({"phantom": true, "allowPhantom": true})");
        const double hubMs = nsToMs(nowNs() - start);
        if (!answer || !answer->startsWith("HTTP/1.1 200") || answer->contains("\"unanswered\"") ||
            answer->contains("\"refused\""))
            return fail(QStringLiteral("the recall of scene %1 through the hub did not end confirmed: %2")
                            .arg(scene)
                            .arg(QString::fromUtf8(answer.value_or("no answer").left(400))));
        QProcess ctl;
        start = nowNs();
        ctl.start(paths.ctl,
                  QStringList{QStringLiteral("restore"), QStringLiteral("--allow-phantom"), sceneFiles[scene]} +
                      directAmplifiers);
        if (!ctl.waitForFinished(60000) || ctl.exitStatus() != QProcess::NormalExit || ctl.exitCode() != 0)
            return fail(QStringLiteral("ostrel-ctl restore of scene %1 failed: %2")
                            .arg(scene)
                            .arg(QString::fromUtf8(ctl.readAllStandardError().left(400))));
        const double ctlMs = nsToMs(nowNs() - start);
        if (round >= 0) {
            throughHub.push_back(hubMs);
            restored.push_back(ctlMs);
        }
    }
    if (!hub.stop())
        return fail(hub.problem());
    const double hubMedian = percentile(throughHub, 0.5);
    const double ctlMedian = percentile(restored, 0.5);
    printFigure(
        {QStringLiteral("recall of a scene changing 24 settings on each of %1 amplifiers through the hub, until "
                        "its last outcome, median of %2: %3 ms")
             .arg(amplifierCount)
             .arg(rounds)
             .arg(hubMedian, 0, 'f', 1),
         QStringLiteral("ostrel-ctl restore --allow-phantom of the same settings sent directly, median: %1 ms")
             .arg(ctlMedian, 0, 'f', 1),
         hubMedian / ctlMedian, QStringLiteral("<= 1.2"), hubMedian / ctlMedian <= 1.2, thisCommand()});
    return 0;
}

int rack(const Paths& paths, int seconds) {
    constexpr int amplifierCount = 256;
    constexpr int clientsEach = 4;
    constexpr long long limitKiB = 64 * 1024;
    QProcess emulator;
    const auto stopEmulator = qScopeGuard([&] {
        emulator.kill();
        emulator.waitForFinished(5000);
    });
    const QStringList addresses = startEmulatorProcess(emulator, paths.sim, amplifierCount);
    if (addresses.isEmpty())
        return fail(QStringLiteral("the emulator did not name its %1 ports").arg(amplifierCount));
    const QString config = paths.log + QStringLiteral(".rack.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(addresses.join(QLatin1Char('\n')).toLatin1() + '\n') < 0)
        return fail(QStringLiteral("cannot write %1").arg(config));
    file.close();
    const quint16 frontBase = freePortRange(amplifierCount);
    if (frontBase == 0)
        return fail(QStringLiteral("no %1 free ports in a row").arg(amplifierCount));

    HubProcess hub(paths.hub, paths.log);
    if (!startHub(hub, {}, frontBase, {QStringLiteral("--config"), config}))
        return fail(hub.problem());
    std::vector<std::unique_ptr<ProtocolClient>> clients;
    for (int k = 0; k < amplifierCount; ++k) {
        for (int n = 0; n < clientsEach; ++n) {
            auto client = std::make_unique<ProtocolClient>();
            const bool served = waitUntil(
                [&] {
                    client = std::make_unique<ProtocolClient>();
                    if (!client->connectTo(quint16(frontBase + k), 1000))
                        return false;
                    client->send("dump\r\n");
                    return waitUntil([&] { return client->replies > 0 || !client->isConnected(); }, 2s) &&
                           client->replies > 0;
                },
                30s);
            if (!served)
                return fail(QStringLiteral("amplifier %1 was not served through the hub").arg(k + 1));
            clients.push_back(std::move(client));
        }
    }

    const double hubBefore = otherprocess::cpuSeconds(hub.pid());
    const double emulatorBefore = otherprocess::cpuSeconds(emulator.processId());
    const long long until = nowNs() + seconds * 1'000'000'000LL;
    waitUntil([&] { return nowNs() >= until; }, std::chrono::seconds(seconds + 5));
    const double hubCpu = otherprocess::cpuSeconds(hub.pid()) - hubBefore;
    const double emulatorCpu = otherprocess::cpuSeconds(emulator.processId()) - emulatorBefore;
    const long long peakKiB = otherprocess::peakResidentKiB(hub.pid());
    int closed = 0;
    for (const auto& client : clients)
        closed += client->isConnected() ? 0 : 1;
    if (closed > 0)
        return fail(QStringLiteral("%1 of the idle clients were closed").arg(closed));
    clients.clear();
    if (!hub.stop())
        return fail(hub.problem());

    const QString setUp = QStringLiteral("%1 amplifiers, %2 clients each").arg(amplifierCount).arg(clientsEach);
    printFigure({QStringLiteral("%1: the hub's peak resident memory %2 KiB").arg(setUp).arg(peakKiB),
                 QStringLiteral("the limit: %1 KiB").arg(limitKiB), double(peakKiB) / double(limitKiB),
                 QStringLiteral("< 1"), peakKiB < limitKiB, thisCommand()});
    printFigure({QStringLiteral("%1, idle for %2 s at the default poll: the hub's CPU time %3 s")
                     .arg(setUp)
                     .arg(seconds)
                     .arg(hubCpu, 0, 'f', 2),
                 QStringLiteral("the emulator answering the same polls: %1 s").arg(emulatorCpu, 0, 'f', 2),
                 hubCpu / std::max(emulatorCpu, 0.01), QString(), true, thisCommand()});
    return 0;
}

// The protocol front's clients of `amplifiers` amplifiers, `each` per amplifier, each having read the settings once;
// empty when one was not served. The hub refuses clients until its link to their amplifier is up, so the first client
// of each tries again until it is served.
std::vector<std::unique_ptr<ProtocolClient>> protocolClients(quint16 frontBase, int amplifiers, int each) {
    std::vector<std::unique_ptr<ProtocolClient>> clients;
    for (int k = 0; k < amplifiers; ++k) {
        const quint16 port = quint16(frontBase + k);
        auto first = std::make_unique<ProtocolClient>();
        const bool served = waitUntil(
            [&] {
                first = std::make_unique<ProtocolClient>();
                if (!first->connectTo(port, 1000))
                    return false;
                first->send("dump\r\n");
                return waitUntil([&] { return first->replies > 0 || !first->isConnected(); }, 2s) && first->replies > 0;
            },
            30s);
        if (!served)
            return {};
        clients.push_back(std::move(first));
        for (int n = 1; n < each; ++n) {
            auto client = std::make_unique<ProtocolClient>();
            if (!client->connectTo(port, 5000))
                return {};
            client->send("dump\r\n");
            clients.push_back(std::move(client));
        }
    }
    const bool served = waitUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto& client) { return client->replies > 0; });
        },
        60s);
    return served ? std::move(clients) : std::vector<std::unique_ptr<ProtocolClient>>();
}

// `count` consecutive free ports of 127.0.0.1 below the range the system hands to outgoing connections, where a
// thousand in a row are rarely free while thousands of connections are open; 0 when none was.
quint16 freeLowPortRange(int count) {
    for (int base = 20000; base + count <= 32768; base += count) {
        std::vector<std::unique_ptr<QTcpServer>> held;
        bool free = true;
        for (int offset = 0; offset < count && free; ++offset) {
            held.push_back(std::make_unique<QTcpServer>());
            free = held.back()->listen(QHostAddress::LocalHost, quint16(base + offset));
        }
        if (free)
            return quint16(base);
    }
    return 0;
}

int capacity(const Paths& paths, int seconds, int pushChanges) {
    constexpr int amplifierCount = 1024;
    constexpr int clientsEach = 4;
    constexpr int webClients = 200;
    constexpr int oscSubscribers = 64;
    constexpr int pushClients = 64; // on the first amplifier, for the push at the end
    constexpr long long limitKiB = 64 * 1024;
    constexpr double cpuTarget = 1.5;
    QProcess emulator;
    const auto stopEmulator = qScopeGuard([&] {
        emulator.kill();
        emulator.waitForFinished(5000);
    });
    const QStringList addresses = startEmulatorProcess(emulator, paths.sim, amplifierCount);
    if (addresses.isEmpty())
        return fail(QStringLiteral("the emulator did not name its %1 ports").arg(amplifierCount));
    const QString config = paths.log + QStringLiteral(".capacity.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(addresses.join(QLatin1Char('\n')).toLatin1() + '\n') < 0)
        return fail(QStringLiteral("cannot write %1").arg(config));
    file.close();
    const quint16 frontBase = freeLowPortRange(amplifierCount);
    const quint16 webPort = freePortRange(1);
    const quint16 oscPort = freeUdpPort();
    if (frontBase == 0 || webPort == 0 || oscPort == 0)
        return fail(QStringLiteral("no free ports"));

    // Every client comes from the loopback, which the per-address limits would otherwise cut off.
    HubProcess hub(paths.hub, paths.log);
    const QStringList options{QStringLiteral("--config"),
                              config,
                              QStringLiteral("--max-clients-per-address"),
                              QString::number(amplifierCount * clientsEach + pushClients),
                              QStringLiteral("--web"),
                              QStringLiteral("127.0.0.1:%1").arg(webPort),
                              QStringLiteral("--web-max-clients-per-address"),
                              QString::number(webClients),
                              QStringLiteral("--osc"),
                              QStringLiteral("127.0.0.1:%1").arg(oscPort)};
    if (!startHub(hub, {}, frontBase, options))
        return fail(hub.problem());
    auto clients = protocolClients(frontBase, amplifierCount, clientsEach);
    if (clients.empty())
        return fail(QStringLiteral("not every protocol client was served through the hub"));

    std::vector<std::unique_ptr<QWebSocket>> browsers;
    int racks = 0;
    for (int n = 0; n < webClients; ++n) {
        browsers.push_back(std::make_unique<QWebSocket>());
        QWebSocket& socket = *browsers.back();
        bool counted = false;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&racks, counted](const QString&) mutable {
            if (!counted)
                ++racks;
            counted = true;
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(webPort)));
    }
    if (!waitUntil([&] { return racks == webClients; }, 120s))
        return fail(QStringLiteral("%1 of %2 WebSocket clients had their first message").arg(racks).arg(webClients));

    // Subscriptions end after their lease unless renewed: each subscriber renews every few seconds, as a cue
    // program does.
    const QByteArray subscribe = encodeOscMessage({"/ostrel/subscribe", {}});
    std::vector<std::unique_ptr<OscClient>> subscribers;
    for (int n = 0; n < oscSubscribers; ++n) {
        subscribers.push_back(std::make_unique<OscClient>());
        // Each from a loopback address of its own: the hub sends the whole state to an address once per lease.
        const QHostAddress local(quint32((127u << 24) + 1u + quint32(n)));
        if (!subscribers.back()->open(oscPort, local) || !subscribers.back()->send(subscribe))
            return fail(QStringLiteral("OSC subscriber %1 could not send from %2").arg(n).arg(local.toString()));
    }
    const bool subscribed = waitUntil(
        [&] {
            return std::all_of(subscribers.begin(), subscribers.end(),
                               [](const auto& subscriber) { return subscriber->datagrams > 0; });
        },
        60s);
    if (!subscribed)
        return fail(QStringLiteral("not every OSC subscriber had the hub's state"));
    QTimer renew;
    QObject::connect(&renew, &QTimer::timeout, &renew, [&] {
        for (const auto& subscriber : subscribers)
            subscriber->send(subscribe);
    });
    renew.start(4s);
    // The idle time starts once the hub has sent the subscribers its whole state: no datagram for 2 s.
    const auto datagramsSoFar = [&] {
        long long total = 0;
        for (const auto& subscriber : subscribers)
            total += subscriber->datagrams;
        return total;
    };
    // At most 60 s: a hub that keeps sending whole states is measured as it is, and the line says so.
    bool settled = false;
    for (int wait = 0; wait < 30 && !settled; ++wait) {
        const long long before = datagramsSoFar();
        runEventsFor(2s);
        settled = datagramsSoFar() == before;
    }
    const long long settledKiB = otherprocess::residentKiB(hub.pid());

    const double hubBefore = otherprocess::cpuSeconds(hub.pid());
    const double emulatorBefore = otherprocess::cpuSeconds(emulator.processId());
    runEventsFor(std::chrono::seconds(seconds));
    const double hubCpu = otherprocess::cpuSeconds(hub.pid()) - hubBefore;
    const double emulatorCpu = otherprocess::cpuSeconds(emulator.processId()) - emulatorBefore;

    // A change's push to every protocol client of its amplifier while the hub holds all the rest: the first amplifier's
    // clients make way for 64 new ones, and one of those changes as in `fanout`, against the plain relay's push to the
    // same number of clients in the same run. The hub's push also goes to every WebSocket client and OSC subscriber,
    // which this thread goes on reading (and renewing) meanwhile; the 64 clients are read on a thread of their own, so
    // that the benchmark's reading of 200 WebSocket clients is not counted as the hub's push.
    std::vector<double> pushed, relayed;
    clients.erase(clients.begin(), clients.begin() + clientsEach);
    {
        WorkerThread relayThread;
        std::unique_ptr<PlainRelay> relay;
        relayThread.run([&] {
            relay = std::make_unique<PlainRelay>();
            relay->listen();
        });
        const auto dropRelay = qScopeGuard([&] { relayThread.run([&] { relay.reset(); }); });
        WorkerThread measuring;
        std::atomic<bool> measured = false;
        QString problem;
        QMetaObject::invokeMethod(
            measuring.context(),
            [&] {
                const auto done = qScopeGuard([&] { measured = true; });
                ClientGroup throughHub;
                ClientGroup throughRelay;
                if (relay->port() == 0 || !throughHub.connect(frontBase, pushClients) ||
                    !throughRelay.connect(relay->port(), pushClients)) {
                    problem = QStringLiteral("the push clients did not connect");
                    return;
                }
                constexpr int warmUp = 10;
                for (int round = -warmUp; round < pushChanges; ++round) {
                    runEventsFor(changeGap);
                    const Change change = changeFor(round + warmUp);
                    QString why;
                    const double hubPush = throughHub.push(change, &why);
                    if (hubPush < 0) {
                        problem = QStringLiteral("change %1 through the hub %2").arg(round).arg(why);
                        return;
                    }
                    // The hub reads the settings after the change; its push is that read's answer, so a gap settles it.
                    runEventsFor(changeGap);
                    const double relayPush = throughRelay.push(change, &why);
                    if (relayPush < 0) {
                        problem = QStringLiteral("change %1 through the plain relay %2").arg(round).arg(why);
                        return;
                    }
                    if (round >= 0) {
                        pushed.push_back(hubPush);
                        relayed.push_back(relayPush);
                    }
                }
            },
            Qt::QueuedConnection);
        if (!waitUntil([&] { return measured.load(); }, 10min))
            return fail(QStringLiteral("the push under load did not end within 10 minutes"));
        if (!problem.isEmpty())
            return fail(problem);
    }
    const long long peakKiB = otherprocess::peakResidentKiB(hub.pid());
    renew.stop();
    const int closed =
        int(std::count_if(clients.begin(), clients.end(), [](const auto& c) { return !c->isConnected(); }));
    const int webClosed = int(std::count_if(browsers.begin(), browsers.end(), [](const auto& socket) {
        return socket->state() != QAbstractSocket::ConnectedState;
    }));
    if (closed > 0 || webClosed > 0)
        return fail(
            QStringLiteral("%1 protocol and %2 WebSocket clients were closed while idle").arg(closed).arg(webClosed));
    clients.clear();
    browsers.clear();
    if (!hub.stop())
        return fail(hub.problem());

    const QString setUp = QStringLiteral("%1 amplifiers, %2 protocol clients each, %3 WebSocket clients, %4 OSC "
                                         "subscribers")
                              .arg(amplifierCount)
                              .arg(clientsEach)
                              .arg(webClients)
                              .arg(oscSubscribers);
    printFigure({QStringLiteral("%1: the hub's peak resident memory %2 KiB (%3 KiB once all had joined)")
                     .arg(setUp)
                     .arg(peakKiB)
                     .arg(settledKiB),
                 QStringLiteral("the limit: %1 KiB").arg(limitKiB), double(peakKiB) / double(limitKiB),
                 QStringLiteral("<= 1"), peakKiB <= limitKiB, thisCommand()});
    const double ratio = hubCpu / std::max(emulatorCpu, 0.01);
    printFigure({QStringLiteral("%1, idle for %2 s at the default poll%3: the hub's CPU time %4 s")
                     .arg(setUp)
                     .arg(seconds)
                     .arg(settled ? QString()
                                  : QStringLiteral(" (the OSC subscribers still got datagrams 60 s after "
                                                   "subscribing)"))
                     .arg(hubCpu, 0, 'f', 2),
                 QStringLiteral("the emulator answering the same polls: %1 s").arg(emulatorCpu, 0, 'f', 2), ratio,
                 QStringLiteral("<= %1").arg(cpuTarget), ratio <= cpuTarget, thisCommand()});
    printPercentiles(QStringLiteral("%1: change by one of %2 clients of an amplifier until the last of the others has "
                                    "the pushed settings")
                         .arg(setUp)
                         .arg(pushClients),
                     pushed, QStringLiteral("a plain relay's push to %1 clients").arg(pushClients - 1), relayed, 1.5,
                     pushChanges);
    return 0;
}

int soak(const Paths& paths, int changes) {
    constexpr int clientCount = 10;
    constexpr int firstChanges = 1000;
    constexpr auto soakLimit = 20min;
    WorkerThread peerThread;
    QuickEmulator amplifier(peerThread);
    const quint16 frontBase = freePortRange(1);
    if (amplifier.port() == 0 || frontBase == 0)
        return fail(QStringLiteral("no free ports"));
    HubProcess hub(paths.hub, paths.log);
    if (!startHub(hub, {QStringLiteral("127.0.0.1:%1").arg(amplifier.port())}, frontBase, {}))
        return fail(QStringLiteral("the hub did not serve the amplifier: %1").arg(hub.problem()));

    // Each client sends its next change as soon as the last one is answered; a change the hub does not answer
    // within 3 s counts as unanswered and the client goes on.
    int sent = 0;
    int answered = 0;
    int unanswered = 0;
    long long peakAfterFirst = 0;
    std::vector<std::unique_ptr<ProtocolClient>> clients;
    std::vector<long long> sentAt(clientCount, 0);
    const auto sendNext = [&](int n) {
        if (sent >= changes)
            return;
        sentAt[std::size_t(n)] = nowNs();
        clients[std::size_t(n)]->send(changeFor(sent++).line);
    };
    for (int n = 0; n < clientCount; ++n) {
        clients.push_back(std::make_unique<ProtocolClient>());
        if (!clients.back()->connectTo(frontBase, 5000))
            return fail(QStringLiteral("client %1 did not connect").arg(n));
        QObject::connect(clients.back().get(), &ProtocolClient::acknowledged, clients.back().get(), [&, n] {
            sentAt[std::size_t(n)] = 0;
            if (++answered == firstChanges)
                peakAfterFirst = otherprocess::peakResidentKiB(hub.pid());
            sendNext(n);
        });
    }
    const long long started = nowNs();
    for (int n = 0; n < clientCount; ++n)
        sendNext(n);
    const bool done = waitUntil(
        [&] {
            const long long now = nowNs();
            for (int n = 0; n < clientCount; ++n) {
                if (!clients[std::size_t(n)]->isConnected())
                    return true;
                if (sentAt[std::size_t(n)] != 0 && now - sentAt[std::size_t(n)] > 3'000'000'000LL) {
                    ++unanswered;
                    sentAt[std::size_t(n)] = 0;
                    sendNext(n);
                }
            }
            return answered + unanswered >= changes;
        },
        soakLimit);
    const double soakSeconds = double(nowNs() - started) / 1e9;
    const long long peakAtEnd = otherprocess::peakResidentKiB(hub.pid());
    for (int n = 0; n < clientCount; ++n) {
        if (!clients[std::size_t(n)]->isConnected())
            return fail(QStringLiteral("the hub closed client %1 after %2 changes").arg(n).arg(answered));
    }
    if (!done)
        return fail(QStringLiteral("%1 of %2 changes answered within the time limit").arg(answered).arg(changes));
    clients.clear();
    if (!hub.stop())
        return fail(hub.problem());
    const long long growth = peakAtEnd - peakAfterFirst;
    printFigure({QStringLiteral("%1 clients, %2 changes through one hub in %3 s (%4 unanswered): its peak resident "
                                "memory at the end %5 KiB, %6 KiB above its peak after the first %7")
                     .arg(clientCount)
                     .arg(changes)
                     .arg(soakSeconds, 0, 'f', 1)
                     .arg(unanswered)
                     .arg(peakAtEnd)
                     .arg(growth)
                     .arg(firstChanges),
                 QStringLiteral("the allowed growth: 1024 KiB"), double(growth) / 1024.0, QStringLiteral("<= 1"),
                 growth <= 1024, thisCommand()});
    return 0;
}

// Room for the descriptors of a rack: one per client, amplifier and listening port, in this process and in the hub
// it starts, which inherits the limit.
// ---- MQTT ---------------------------------------------------------------------------------------------------------

// A change published on a set topic of the hub's MQTT front until its last byte is at the emulator, against the same
// kind of change on the amplifier-protocol front of the same hub, in turns (the even changes of changeFor() over MQTT,
// the odd ones on the protocol front). The broker is a mosquitto of the benchmark's own.
int mqttLatency(const Paths& paths, int changes) {
    BenchBroker broker;
    if (!broker.start())
        return fail(broker.problem);
    WorkerThread peerThread;
    QuickEmulator behindHub(peerThread);
    const quint16 frontBase = freePortRange(1);
    if (behindHub.port() == 0 || frontBase == 0)
        return fail(QStringLiteral("no free ports"));
    HubProcess hub(paths.hub, paths.log);
    if (!startHub(hub, {QStringLiteral("amp=127.0.0.1:%1").arg(behindHub.port())}, frontBase,
                  quietPoll + QStringList{QStringLiteral("--mqtt"),
                                          QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                                          QStringLiteral("--mqtt-id"), QStringLiteral("bench")}))
        return fail(QStringLiteral("the hub did not serve the amplifier: %1").arg(hub.problem()));
    ProtocolClient protocol;
    BenchMqttClient publisher;
    BenchMqttClient watcher;
    watcher.countEnding = "/4/filter";
    // The broker's own share: the same publisher's message until a subscriber has it, one crossing of the broker,
    // which a change over MQTT makes and a change on the protocol front does not.
    BenchMqttClient echoWatcher;
    if (!protocol.connectTo(frontBase, 5000) || !publisher.connectTo(broker.port()) ||
        !watcher.connectTo(broker.port(), "ostrel/bench/#") || !echoWatcher.connectTo(broker.port(), "bench/echo"))
        return fail(QStringLiteral("the clients did not connect"));
    if (!waitUntil([&] { return watcher.counted >= 1; }, 30s))
        return fail(QStringLiteral("the hub did not publish its state"));

    SettleRule rule;
    const auto measure = [&](const std::function<bool()>& send) -> double {
        const int dumps = behindHub.dumps;
        behindHub.arrivedAt = 0;
        const long long sent = nowNs();
        if (!send() || !waitUntil([&] { return behindHub.arrivedAt != 0; }, answerLimit))
            return -1;
        const long long arrived = behindHub.arrivedAt;
        return rule.settle(behindHub, dumps) ? nsToMs(arrived - sent) : -1;
    };
    const auto crossBroker = [&](const QByteArray& echo) -> double {
        echoWatcher.watch("bench/echo", echo);
        const long long sent = nowNs();
        if (!publisher.publish("bench/echo", echo) || !waitUntil([&] { return echoWatcher.seenAt != 0; }, answerLimit))
            return -1;
        return nsToMs(echoWatcher.seenAt - sent);
    };
    std::vector<double> ours, theirs, floor;
    constexpr int warmUp = 50;
    for (int round = -warmUp; round < changes; ++round) {
        const int index = 2 * (round + warmUp);
        runEventsFor(changeGap);
        const Change change = changeFor(index);
        const QByteArray topic = QStringLiteral("ostrel/bench/amp/%1/gain/set").arg(change.channel).toLatin1();
        const double overMqtt = measure([&] { return publisher.publish(topic, QByteArray::number(change.gain)); });
        if (overMqtt < 0)
            return fail(QStringLiteral("MQTT change %1 did not reach the emulator").arg(round));
        runEventsFor(changeGap);
        const QByteArray line = changeFor(index + 1).line;
        const double overProtocol = measure([&] {
            protocol.send(line);
            return true;
        });
        if (overProtocol < 0)
            return fail(QStringLiteral("change %1 on the protocol front did not reach the emulator").arg(round));
        runEventsFor(changeGap);
        const double crossing = crossBroker(QByteArray::number(round));
        if (crossing < 0)
            return fail(QStringLiteral("the broker's crossing %1 did not arrive").arg(round));
        if (round >= 0) {
            ours.push_back(overMqtt);
            theirs.push_back(overProtocol);
            floor.push_back(overProtocol + crossing);
        }
    }
    if (!hub.stop())
        return fail(hub.problem());
    printPercentiles(QStringLiteral("MQTT change (publish on set) through the hub to its last byte at the emulator"),
                     ours, QStringLiteral("the same change on the hub's amplifier-protocol front"), theirs, 1.3,
                     changes);
    printPercentiles(QStringLiteral("the same MQTT change"), ours,
                     QStringLiteral("the protocol front's change plus one crossing of the broker (publish until a "
                                    "subscriber has it), each round's sum (information)"),
                     floor, 0, changes);
    return 0;
}

// 16 hubs of 16 amplifiers each (256 emulators on the peer thread, answering at once) on one broker, and a subscriber
// of every amplifier's topics (ostrel/#): a gain published on a set topic of one hub until the subscriber has the
// hub's new retained value, against the broker's own round trip (a message published by the same publisher until the
// same subscriber has it), in turns, each change to another amplifier.
int building(const Paths& paths, int changes) {
    constexpr int hubs = 16;
    constexpr int perHub = 16;
    BenchBroker broker;
    if (!broker.start())
        return fail(broker.problem);
    WorkerThread peerThread;
    std::vector<std::unique_ptr<QuickEmulator>> amplifiers;
    for (int k = 0; k < hubs * perHub; ++k) {
        amplifiers.push_back(std::make_unique<QuickEmulator>(peerThread));
        if (amplifiers.back()->port() == 0)
            return fail(QStringLiteral("no free ports"));
    }
    std::vector<std::unique_ptr<HubProcess>> processes;
    for (int h = 0; h < hubs; ++h) {
        const quint16 frontBase = freePortRange(perHub);
        if (frontBase == 0)
            return fail(QStringLiteral("no free ports"));
        QStringList served;
        for (int a = 0; a < perHub; ++a)
            served << QStringLiteral("a%1=127.0.0.1:%2").arg(a + 1).arg(amplifiers[size_t(h * perHub + a)]->port());
        processes.push_back(std::make_unique<HubProcess>(paths.hub, paths.log + QStringLiteral(".%1").arg(h + 1)));
        if (!startHub(*processes.back(), served, frontBase,
                      quietPoll + QStringList{QStringLiteral("--mqtt"),
                                              QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                                              QStringLiteral("--mqtt-id"), QStringLiteral("h%1").arg(h + 1)}))
            return fail(
                QStringLiteral("hub %1 did not serve its amplifiers: %2").arg(h + 1).arg(processes.back()->problem()));
    }
    BenchMqttClient publisher;
    BenchMqttClient subscriber;
    subscriber.countEnding = "/4/filter";
    if (!publisher.connectTo(broker.port()) || !subscriber.connectTo(broker.port(), "#"))
        return fail(QStringLiteral("the clients did not connect"));
    if (!waitUntil([&] { return subscriber.counted >= hubs * perHub; }, 60s))
        return fail(
            QStringLiteral("the subscriber did not get all 256 amplifiers' state (%1)").arg(subscriber.counted.load()));

    const auto measure = [&](const QByteArray& topic, const QByteArray& payload, const QByteArray& watched,
                             const QByteArray& value) -> double {
        subscriber.watch(watched, value);
        const long long sent = nowNs();
        if (!publisher.publish(topic, payload) || !waitUntil([&] { return subscriber.seenAt != 0; }, answerLimit))
            return -1;
        return nsToMs(subscriber.seenAt - sent);
    };
    std::vector<double> ours, theirs, twice;
    constexpr int warmUp = 32;
    for (int round = -warmUp; round < changes; ++round) {
        const int index = round + warmUp;
        const int amplifier = (index * 37) % (hubs * perHub); // every amplifier in turn, the hubs interleaved
        const Change change = changeFor(index / (hubs * perHub) * 4 + index % 4);
        const QByteArray state = QStringLiteral("ostrel/h%1/a%2/%3/gain")
                                     .arg(amplifier / perHub + 1)
                                     .arg(amplifier % perHub + 1)
                                     .arg(change.channel)
                                     .toLatin1();
        runEventsFor(changeGap);
        const double change_ms =
            measure(state + "/set", QByteArray::number(change.gain), state, QByteArray::number(change.gain));
        if (change_ms < 0)
            return fail(QStringLiteral("change %1 (%2) was not seen by the subscriber")
                            .arg(round)
                            .arg(QString::fromLatin1(state)));
        runEventsFor(changeGap);
        const QByteArray echo = QByteArray::number(round);
        const double roundTrip = measure("bench/echo", echo, "bench/echo", echo);
        if (roundTrip < 0)
            return fail(QStringLiteral("the broker's round trip %1 did not arrive").arg(round));
        if (round >= 0) {
            ours.push_back(change_ms);
            theirs.push_back(roundTrip);
            twice.push_back(2 * roundTrip);
        }
    }
    for (const auto& process : processes)
        if (!process->stop())
            return fail(process->problem());
    printPercentiles(QStringLiteral("16 hubs x 16 amplifiers on one broker: a gain published on set until a subscriber "
                                    "of ostrel/# has the new value"),
                     ours, QStringLiteral("the broker's own publish-to-subscribe round trip, same clients"), theirs,
                     2.0, changes);
    // A change crosses the broker twice (the set in, the new value out), around the amplifier's round trip.
    printPercentiles(QStringLiteral("the same change"), ours,
                     QStringLiteral("two crossings of the broker, each round's own doubled (information)"), twice, 0,
                     changes);
    return 0;
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int usage() {
    std::fputs("usage: ostrel-bench-hub --hub PATH [--sim PATH] [--log FILE] "
               "latency|fanout|rack|capacity|soak|osc|attack|fader|state|recall|mqtt|building "
               "[COUNT]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    raiseDescriptorLimit();
    watchLoad();
    QStringList arguments = QCoreApplication::arguments().mid(1);
    Paths paths;
    paths.log = QDir::temp().filePath(QStringLiteral("ostrel-bench-hub.log"));
    while (arguments.size() >= 2 && arguments.first().startsWith(QLatin1String("--"))) {
        const QString flag = arguments.takeFirst();
        const QString value = arguments.takeFirst();
        if (flag == QLatin1String("--hub"))
            paths.hub = value;
        else if (flag == QLatin1String("--sim"))
            paths.sim = value;
        else if (flag == QLatin1String("--ctl"))
            paths.ctl = value;
        else if (flag == QLatin1String("--log"))
            paths.log = value;
        else
            return usage();
    }
    if (paths.hub.isEmpty() || arguments.isEmpty() || arguments.size() > 2)
        return usage();
    const QString mode = arguments.takeFirst();
    bool isNumber = true;
    const int count = arguments.isEmpty() ? 0 : arguments.first().toInt(&isNumber);
    if (!isNumber || count < 0)
        return usage();
    if (mode == QLatin1String("latency"))
        return latency(paths, count > 0 ? count : 1000);
    if (mode == QLatin1String("fanout"))
        return fanout(paths, count > 0 ? count : 200);
    if (mode == QLatin1String("rack") && !paths.sim.isEmpty())
        return rack(paths, count > 0 ? count : 60);
    if (mode == QLatin1String("capacity") && !paths.sim.isEmpty())
        return capacity(paths, count > 0 ? count : 60, 200);
    if (mode == QLatin1String("soak"))
        return soak(paths, count > 0 ? count : 100'000);
    if (mode == QLatin1String("osc"))
        return osc(paths, count > 0 ? count : 1000);
    if (mode == QLatin1String("attack"))
        return attack(paths, count > 0 ? count : 200);
    if (mode == QLatin1String("fader"))
        return fader(paths, count > 0 ? count : 200);
    if (mode == QLatin1String("recall") && !paths.sim.isEmpty() && !paths.ctl.isEmpty())
        return sceneRecall(paths, count > 0 ? count : 10);
    if (mode == QLatin1String("mqtt"))
        return mqttLatency(paths, count > 0 ? count : 1000);
    if (mode == QLatin1String("building"))
        return building(paths, count > 0 ? count : 256);
    if (mode == QLatin1String("state"))
        return keptState(paths, count > 0 ? count : 1000);
    return usage();
}
