// ostrel-bench-web HUB SIM [CLIENTS] [CHANGES]: the hub's web front under many browsers. An emulator serves two
// amplifiers: the first behind the hub, the second answered directly. CLIENTS (default 200) WebSocket clients join
// the hub, and as many join a plain WebSocket relay in this process (WebRelay); one of them changes a gain CHANGES
// times (default 200, so that the 99th percentile is not simply the slowest change), in turns through the hub and
// through the relay, and each time the clock runs until the last of the others has the settings event. The readers are
// spread over threads of their own, so that this process's parsing of the events is not a large share of the figure.
// One direct round trip (command to "X") at the second amplifier is printed for information. Then the page's first load
// (the page, its modules and the WebSocket's first rack), in bytes and time, against the amplifier-protocol front's
// connect-and-dump.
#include "Clock.h"
#include "FigureLine.h"
#include "Statistics.h"
#include "Waiting.h"
#include "WebRelay.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The first match of the pattern in what the process writes (both streams), waiting for it.
QString readLine(QProcess& process, const QRegularExpression& pattern, QByteArray& seen) {
    QString found;
    waitUntil(
        [&] {
            seen += process.readAll();
            const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(seen));
            if (match.hasMatch())
                found = match.captured(1);
            return !found.isEmpty() || process.state() == QProcess::NotRunning;
        },
        10s);
    return found;
}

quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The emulator leaves 10 ms between two answers, and after an "X" the hub reads the settings again before it sends
// the next command. Changes this far apart each find the emulator and the hub idle, on both sides of the comparison,
// so that neither figure is the emulator's pause.
constexpr auto changeGap = 30ms;
QString ms(double value) {
    return QString::number(value, 'f', 3) + QStringLiteral(" ms");
}

// One browser's WebSocket: counts the settings events it has seen.
struct Listener {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    bool joined = false;
    int events = 0;
    int results = 0;
};

QString typeOf(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("type")).toString();
}

// The push of one change, shared by the readers' threads: each reader counts itself once per round, and the last
// one notes the time and wakes the main thread.
struct PushRound {
    std::atomic<int> round{0};
    std::atomic<int> waiting{0};
    std::atomic<long long> lastNs{0};
    std::atomic<int> joined{0};

    void start(int readers) {
        lastNs = 0;
        waiting = readers;
        ++round;
    }
    void arrived(int& seenRound) {
        const int now = round;
        if (seenRound == now)
            return;
        seenRound = now;
        if (--waiting == 0) {
            lastNs = nowNs();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        }
    }
};

// A reader of the pushed events, living on a reader thread: one socket to the hub and one to the relay, each parsing
// every text it gets the same way.
struct Reader {
    QWebSocket hub;
    QWebSocket relay;
    int seenHub = 0;
    int seenRelay = 0;
    QString lastEvent;

    Reader(PushRound& hubRound, PushRound& relayRound) {
        QObject::connect(&hub, &QWebSocket::textMessageReceived, &hub, [this, &hubRound](const QString& text) {
            const QString type = typeOf(text);
            if (type == QLatin1String("rack"))
                ++hubRound.joined;
            else if (type == QLatin1String("settings")) {
                lastEvent = text;
                hubRound.arrived(seenHub);
            }
        });
        QObject::connect(&relay, &QWebSocket::connected, &relay, [&relayRound] { ++relayRound.joined; });
        QObject::connect(&relay, &QWebSocket::textMessageReceived, &relay, [this, &relayRound](const QString& text) {
            if (typeOf(text) == QLatin1String("settings"))
                relayRound.arrived(seenRelay);
        });
    }
};

constexpr int readerThreadCount = 4;

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    watchLoad();
    const QStringList arguments = application.arguments();
    if (arguments.size() < 3)
        return fail(QStringLiteral("usage: ostrel-bench-web HUB SIM [CLIENTS] [CHANGES]"));
    const int clientCount = arguments.size() > 3 ? arguments[3].toInt() : 200;
    const int changes = arguments.size() > 4 ? arguments[4].toInt() : 200;

    QProcess emulator;
    emulator.setProcessChannelMode(QProcess::MergedChannels);
    emulator.start(arguments[2], {"--count", "2", "--listen", "127.0.0.1:0", "--quiet"});
    QByteArray emulatorOutput;
    const quint16 hubbed =
        readLine(emulator, QRegularExpression("listening on 127\\.0\\.0\\.1:(\\d+)"), emulatorOutput).toUShort();
    const quint16 direct =
        readLine(emulator, QRegularExpression("listening on .*\\n.*listening on 127\\.0\\.0\\.1:(\\d+)"),
                 emulatorOutput)
            .toUShort();
    if (hubbed == 0 || direct == 0)
        return fail(QStringLiteral("the emulator did not start: %1").arg(QString::fromUtf8(emulatorOutput)));

    const quint16 frontPort = freePort();
    QProcess hub;
    hub.setProcessChannelMode(QProcess::MergedChannels);
    // The hub keeps its state in a folder of the benchmark's, removed at its end, not in the user's.
    const QTemporaryDir stateDir;
    // Every client comes from 127.0.0.1, which the hub's limit per address would otherwise cut off at 64.
    hub.start(arguments[1], {"--front-base", QString::number(frontPort), "--web", "127.0.0.1:0",
                             "--web-max-clients-per-address", QString::number(clientCount + 21), "--state-dir",
                             stateDir.path(), QStringLiteral("stage=127.0.0.1:%1").arg(hubbed)});
    QByteArray hubOutput;
    const quint16 webPort =
        readLine(hub, QRegularExpression("web page on http://127\\.0\\.0\\.1:(\\d+)/"), hubOutput).toUShort();
    if (webPort == 0)
        return fail(QStringLiteral("the hub did not start: %1").arg(QString::fromUtf8(hubOutput)));
    const auto stop = [&] {
        hub.terminate();
        emulator.terminate();
        hub.waitForFinished(5000);
        emulator.waitForFinished(5000);
    };

    // The reference: one command to "X", straight to the second amplifier.
    std::vector<double> directTrips;
    {
        QTcpSocket socket;
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket.connectToHost(QHostAddress::LocalHost, direct);
        if (!socket.waitForConnected(5000))
            return fail(QStringLiteral("no direct link to the emulator"));
        for (int i = 0; i < changes; ++i) {
            runEventsFor(changeGap);
            const long long start = nowNs();
            socket.write(QStringLiteral("g1=%1\r\n").arg(i % 60).toLatin1());
            QByteArray answer;
            if (!waitUntil([&] { return (answer += socket.readAll()).contains('X'); }, 5s))
                return fail(QStringLiteral("the emulator did not answer \"X\""));
            directTrips.push_back(nsToMs(nowNs() - start));
        }
    }

    // The relay on a thread of its own, as the hub has a process of its own.
    WorkerThread relayThread;
    std::unique_ptr<WebRelay> relay;
    relayThread.run([&] {
        relay = std::make_unique<WebRelay>();
        relay->listen();
    });
    const auto relayClients = [&] {
        int count = 0;
        relayThread.run([&] { count = relay->clients(); });
        return count;
    };

    // The changer on the main thread, the readers spread over their threads; each joins both servers.
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(webPort));
    const QUrl relayUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(relay->port()));
    Listener changer;
    QWebSocket relayChanger;
    QObject::connect(changer.socket.get(), &QWebSocket::textMessageReceived, changer.socket.get(),
                     [&changer](const QString& text) {
                         const QString type = typeOf(text);
                         if (type == QLatin1String("rack"))
                             changer.joined = true;
                         else if (type == QLatin1String("result"))
                             ++changer.results;
                     });
    changer.socket->open(url);
    relayChanger.open(relayUrl);
    const int readerCount = clientCount - 1;
    PushRound hubRound;
    PushRound relayRound;
    std::vector<std::unique_ptr<WorkerThread>> readerThreads;
    std::vector<std::vector<std::unique_ptr<Reader>>> readers(readerThreadCount);
    for (int t = 0; t < readerThreadCount; ++t) {
        readerThreads.push_back(std::make_unique<WorkerThread>());
        const int share = readerCount / readerThreadCount + (t < readerCount % readerThreadCount ? 1 : 0);
        readerThreads.back()->run([&, t, share] {
            for (int n = 0; n < share; ++n) {
                readers[std::size_t(t)].push_back(std::make_unique<Reader>(hubRound, relayRound));
                readers[std::size_t(t)].back()->hub.open(url);
                readers[std::size_t(t)].back()->relay.open(relayUrl);
            }
        });
    }
    const auto dropReaders = [&] {
        for (int t = 0; t < readerThreadCount; ++t)
            readerThreads[std::size_t(t)]->run([&, t] { readers[std::size_t(t)].clear(); });
        relayThread.run([&] { relay.reset(); });
    };
    if (!waitUntil(
            [&] {
                return changer.joined && hubRound.joined == readerCount && relayRound.joined == readerCount &&
                       relayClients() == clientCount;
            },
            60s)) {
        dropReaders();
        stop();
        return fail(QStringLiteral("not every client joined: %1 of %2 readers of the hub, %3 of the relay")
                        .arg(hubRound.joined)
                        .arg(readerCount)
                        .arg(relayRound.joined));
    }

    std::vector<double> fanouts, relayed;
    for (int i = 0; i < changes; ++i) {
        hubRound.start(readerCount);
        const long long start = nowNs();
        const QJsonObject request{{"type", "set"}, {"id", i},           {"amplifier", "stage"},
                                  {"channel", 1},  {"setting", "gain"}, {"value", 1 + i % 60}};
        const QString requestText = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
        changer.socket->sendTextMessage(requestText);
        if (!waitUntil([&] { return hubRound.waiting == 0; }, 10s)) {
            dropReaders();
            stop();
            return fail(QStringLiteral("a client missed change %1").arg(i));
        }
        fanouts.push_back(nsToMs(hubRound.lastNs - start));
        waitUntil([&] { return changer.results == i + 1; }, 10s);
        if (i == 0) {
            // The relay sends the very text the hub sent, so that both sides' readers parse the same.
            QString event;
            readerThreads.front()->run([&] { event = readers.front().front()->lastEvent; });
            relayThread.run([&] { relay->setEvent(event); });
        }
        runEventsFor(changeGap);

        relayRound.start(readerCount);
        const long long relayStart = nowNs();
        relayChanger.sendTextMessage(requestText);
        if (!waitUntil([&] { return relayRound.waiting == 0; }, 10s)) {
            dropReaders();
            stop();
            return fail(QStringLiteral("a client of the relay missed change %1").arg(i));
        }
        relayed.push_back(nsToMs(relayRound.lastNs - relayStart));
        runEventsFor(changeGap);
    }
    dropReaders();

    // First load: the page, the files it names, and the WebSocket up to its rack.
    std::vector<double> loads;
    qint64 loadBytes = 0;
    QNetworkAccessManager manager;
    for (int i = 0; i < 20; ++i) {
        qint64 bytes = 0;
        const long long start = nowNs();
        QStringList pending{QStringLiteral("/")};
        QStringList seen;
        int open = 0;
        std::function<void(const QString&)> get = [&](const QString& path) {
            ++open;
            QNetworkReply* reply =
                manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(webPort).arg(path))));
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                const QByteArray body = reply->readAll();
                bytes += body.size();
                static const QRegularExpression reference(
                    R"((?:from |src=|href=)['"]\.?/?([a-z-]+\.(?:js|css|svg))['"])");
                for (const QRegularExpressionMatch& match : reference.globalMatch(QString::fromUtf8(body))) {
                    const QString next = QLatin1Char('/') + match.captured(1);
                    if (!seen.contains(next)) {
                        seen << next;
                        get(next);
                    }
                }
                reply->deleteLater();
                --open;
            });
        };
        get(QStringLiteral("/"));
        Listener page;
        QObject::connect(page.socket.get(), &QWebSocket::textMessageReceived, page.socket.get(),
                         [&](const QString& text) {
                             bytes += text.toUtf8().size();
                             page.joined = true;
                         });
        page.socket->open(url);
        if (!waitUntil([&] { return open == 0 && page.joined; }, 10s)) {
            stop();
            return fail(QStringLiteral("the page did not load"));
        }
        loads.push_back(nsToMs(nowNs() - start));
        loadBytes = bytes;
    }

    // The amplifier-protocol front: connect and "dump" to the 32-character settings reply.
    std::vector<double> dumps;
    for (int i = 0; i < 20; ++i) {
        QTcpSocket socket;
        const long long start = nowNs();
        socket.connectToHost(QHostAddress::LocalHost, frontPort);
        if (!socket.waitForConnected(5000))
            return fail(QStringLiteral("no connection to the protocol front"));
        socket.write("dump\r\n");
        QByteArray reply;
        if (!waitUntil([&] { return (reply += socket.readAll()).size() >= 32; }, 5s))
            return fail(QStringLiteral("no settings reply from the protocol front"));
        dumps.push_back(nsToMs(nowNs() - start));
    }
    stop();

    constexpr double target = 1.5;
    for (const double fraction : {0.5, 0.99}) {
        const QString statistic = fraction == 0.5 ? QStringLiteral("median") : QStringLiteral("p99");
        const double figure = percentile(fanouts, fraction);
        const double base = percentile(relayed, fraction);
        printFigure({QStringLiteral("a change by one of %1 WebSocket clients until the last of the others has the "
                                    "event, %2 of %3: %4")
                         .arg(clientCount)
                         .arg(statistic)
                         .arg(changes)
                         .arg(ms(figure)),
                     QStringLiteral("a plain QWebSocketServer relay sending the same text to the same %1 readers, "
                                    "%2: %3")
                         .arg(readerCount)
                         .arg(statistic, ms(base)),
                     figure / base, QStringLiteral("<= %1").arg(target), figure / base <= target, thisCommand()});
    }
    const double directMedian = median(directTrips);
    printFigure({QStringLiteral("the same push through the hub, median: %1").arg(ms(median(fanouts))),
                 QStringLiteral("one direct round trip, command to \"X\" (information): %1").arg(ms(directMedian)),
                 median(fanouts) / directMedian, QString(), true, thisCommand()});
    const double dumpMedian = median(dumps);
    printFigure({QStringLiteral("the page's first load (page, %1 bytes with its modules and first rack), median of 20: "
                                "%2")
                     .arg(loadBytes)
                     .arg(ms(median(loads))),
                 QStringLiteral("connect and dump on the amplifier-protocol front, 38 bytes: %1").arg(ms(dumpMedian)),
                 median(loads) / dumpMedian, QString(), true, thisCommand()});
    return 0;
}
