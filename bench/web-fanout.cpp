// ostrel-bench-web HUB SIM [CLIENTS] [CHANGES]: the hub's web front under many browsers. An emulator serves two
// amplifiers: the first behind the hub, the second answered directly for the reference. CLIENTS (default 200)
// WebSocket clients join the hub; one of them changes a gain CHANGES times (default 50), and each time the clock runs
// until the last of the others has the settings event, against one direct round trip (command to "X") at the
// second amplifier. Then the page's first load (the page, its modules and the WebSocket's first rack), in bytes and
// time, against the amplifier-protocol front's connect-and-dump.
#include "Clock.h"
#include "FigureLine.h"
#include "Statistics.h"
#include "Waiting.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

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

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 3)
        return fail(QStringLiteral("usage: ostrel-bench-web HUB SIM [CLIENTS] [CHANGES]"));
    const int clientCount = arguments.size() > 3 ? arguments[3].toInt() : 200;
    const int changes = arguments.size() > 4 ? arguments[4].toInt() : 50;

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
    hub.start(arguments[1], {"--front-base", QString::number(frontPort), "--web", "127.0.0.1:0",
                             QStringLiteral("stage=127.0.0.1:%1").arg(hubbed)});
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

    // The clients join and each waits for its rack.
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(webPort));
    std::vector<Listener> listeners(clientCount);
    for (Listener& listener : listeners) {
        QObject::connect(listener.socket.get(), &QWebSocket::textMessageReceived, listener.socket.get(),
                         [&listener](const QString& text) {
                             const QString type =
                                 QJsonDocument::fromJson(text.toUtf8()).object().value("type").toString();
                             if (type == QLatin1String("rack"))
                                 listener.joined = true;
                             else if (type == QLatin1String("settings"))
                                 ++listener.events;
                             else if (type == QLatin1String("result"))
                                 ++listener.results;
                         });
        listener.socket->open(url);
    }
    if (!waitUntil(
            [&] { return std::all_of(listeners.begin(), listeners.end(), [](const Listener& l) { return l.joined; }); },
            60s)) {
        stop();
        return fail(QStringLiteral("not every client joined"));
    }

    std::vector<double> fanouts;
    for (int i = 0; i < changes; ++i) {
        std::vector<int> before;
        for (const Listener& listener : listeners)
            before.push_back(listener.events);
        const long long start = nowNs();
        const QJsonObject request{{"type", "set"}, {"id", i},           {"amplifier", "stage"},
                                  {"channel", 1},  {"setting", "gain"}, {"value", 1 + i % 60}};
        listeners[0].socket->sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        const bool all = waitUntil(
            [&] {
                for (std::size_t c = 1; c < listeners.size(); ++c) {
                    if (listeners[c].events == before[c])
                        return false;
                }
                return true;
            },
            10s);
        if (!all) {
            stop();
            return fail(QStringLiteral("a client missed change %1").arg(i));
        }
        fanouts.push_back(nsToMs(nowNs() - start));
        waitUntil([&] { return listeners[0].results == i + 1; }, 10s);
        runEventsFor(changeGap);
    }
    listeners.clear();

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

    const double directMedian = median(directTrips);
    printFigure({QStringLiteral("a change by one of %1 WebSocket clients until the last of the others has the event, "
                                "median of %2: %3 (p99 %4)")
                     .arg(clientCount)
                     .arg(changes)
                     .arg(ms(median(fanouts)), ms(percentile(fanouts, 0.99))),
                 QStringLiteral("one direct round trip, command to \"X\": %1").arg(ms(directMedian)),
                 median(fanouts) / directMedian, QStringLiteral("<= 2"), median(fanouts) <= 2 * directMedian,
                 thisCommand()});
    const double dumpMedian = median(dumps);
    printFigure({QStringLiteral("the page's first load (page, %1 bytes with its modules and first rack), median of 20: "
                                "%2")
                     .arg(loadBytes)
                     .arg(ms(median(loads))),
                 QStringLiteral("connect and dump on the amplifier-protocol front, 38 bytes: %1").arg(ms(dumpMedian)),
                 median(loads) / dumpMedian, QString(), true, thisCommand()});
    return 0;
}
