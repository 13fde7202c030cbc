// ostrel-bench-latency [CHANGES] [--without-window]: selector changes made in code with the link up, against the
// amplifier emulator on loopback. For each change: from the change to the command's last byte at the emulator, and from
// the emulator's "X" to Timer1 stopped. Against a raw QTcpSocket writing the same command to a raw peer that answers
// "X", interleaved in the same run. Each peer runs on a thread of its own, as a device on the network would: it reads
// and answers however busy the program's window is. Medians and 99th percentiles of both legs and of the whole round
// trip. With
// --without-window the link's handlers run on a Panel that no window shows, which tells the link's share of the time
// from the window's.
#include "AmplifierServer.h"
#include "Clock.h"
#include "FigureLine.h"
#include "OperatorTexts.h"
#include "ProgramConnect.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "Statistics.h"
#include "Waiting.h"
#include "WorkerThread.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constexpr auto answerLimit = std::chrono::seconds(5);

// When the three moments of one round trip came: the send, the last byte at the peer, the answer taken in.
struct RoundTrip {
    long long sent = 0;
    long long arrived = 0;
    long long answered = 0;
};

struct Samples {
    std::vector<double> there, back, whole;
    void add(const RoundTrip& trip) {
        there.push_back(nsToMs(trip.arrived - trip.sent));
        back.push_back(nsToMs(trip.answered - trip.arrived));
        whole.push_back(nsToMs(trip.answered - trip.sent));
    }
};

// The peer of the reference: reads a command line and answers "X" at once, written and flushed as the emulator does.
// Made and used on its own thread.
class RawPeer : public QObject {
public:
    RawPeer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection(); // a child of m_server
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                m_line += socket->readAll();
                if (!m_line.endsWith('\n'))
                    return;
                arrivedAt = nowNs();
                m_line.clear();
                socket->write("X");
                socket->flush();
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    std::atomic<long long> arrivedAt{0};

private:
    QTcpServer m_server;
    QByteArray m_line;
};

// What the emulator's thread saw of the last command.
struct EmulatorSide {
    std::mutex mutex;
    long long arrivedAt = 0;
    QByteArray line;
};

// The link without the window: the socket and the link's handlers on a Panel that no window shows.
struct LinkOnly {
    LinkOnly(MessageBox& messages, LinkTimings timings)
        : link(panel, socket, messages, timings) {}

    bool connectTo(quint16 port) {
        panel.txtHost.setText(QStringLiteral("127.0.0.1"));
        panel.txtPort.setText(QString::number(port));
        link.connectClicked();
        return waitUntil([this] { return panel.label3.text() == caption::connected; }, answerLimit);
    }

    Panel panel;
    TcpSocket socket;
    DeviceLink link;
};

// The change made in round `round`: every array and channel in turn, with values that differ from round to round.
struct Change {
    SelectorArray array;
    int member;
    int index;
};
Change changeFor(int round) {
    const SelectorArray array = allSelectorArrays[std::size_t(round) % allSelectorArrays.size()];
    const int member = (round / 6) % channelCount;
    switch (array) {
    case SelectorArray::Gain:
        return {array, member, (round * 7) % 67};
    case SelectorArray::Limit:
        return {array, member, (round * 5) % 19};
    default:
        return {array, member, (round / 24) % 2};
    }
}

// Lets the window repaint what the last round changed, so that it does not land in the next measurement.
void settle() {
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
}

void printLeg(const QString& leg, const std::vector<double>& ours, const std::vector<double>& raw,
              const QString& rawLeg, int changes) {
    for (const double fraction : {0.5, 0.99}) {
        const QString statistic = fraction == 0.5 ? QStringLiteral("median") : QStringLiteral("p99");
        const double figure = percentile(ours, fraction);
        const double reference = percentile(raw, fraction);
        printFigure(
            {QStringLiteral("%1, %2 of %3 changes: %4 ms").arg(leg, statistic).arg(changes).arg(figure, 0, 'f', 3),
             QStringLiteral("%1, %2: %3 ms").arg(rawLeg, statistic).arg(reference, 0, 'f', 3), figure / reference,
             QStringLiteral("<= 1.2"), figure / reference <= 1.2, thisCommand()});
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool withWindow = !arguments.removeOne(QStringLiteral("--without-window"));
    const int changes = arguments.isEmpty() ? 1000 : arguments.first().toInt();
    if (changes < 1 || arguments.size() > 1) {
        std::fprintf(stderr, "usage: %s [CHANGES] [--without-window]\n", argv[0]);
        return 2;
    }

    SimOptions options;
    options.address = QHostAddress::LocalHost;
    options.port = 0;
    options.quiet = true;
    options.piecePauseMs = 0; // answer every command at once, however soon the last answer went out
    WorkerThread peerThread;
    std::unique_ptr<AmplifierServer> amplifier;
    EmulatorSide emulator;
    quint16 emulatorPort = 0;
    peerThread.run([&] {
        amplifier = std::make_unique<AmplifierServer>(options);
        if (amplifier->listen())
            emulatorPort = amplifier->serverPort();
        QObject::connect(amplifier.get(), &AmplifierServer::commandApplied, amplifier.get(),
                         [&emulator](const QByteArray& line) {
                             const std::lock_guard lock(emulator.mutex);
                             emulator.arrivedAt = nowNs();
                             emulator.line = line;
                         });
    });
    const auto stopEmulator = qScopeGuard([&] { peerThread.run([&] { amplifier.reset(); }); });
    if (emulatorPort == 0)
        return fail(QStringLiteral("the emulator cannot listen"));

    // The dialogs only record: a benchmark cannot click OK, and any message means the run went wrong.
    RecordingMessageBox messages;
    ScriptedFileChooser chooser;
    std::optional<Program> program;
    std::optional<LinkOnly> linkOnly;
    if (withWindow) {
        program.emplace(messages, chooser, benchTimings);
        program->window().show();
    } else {
        linkOnly.emplace(messages, benchTimings);
    }
    Panel& panel = withWindow ? program->panel() : linkOnly->panel;
    const DeviceLink& link = withWindow ? program->link() : linkOnly->link;

    RoundTrip trip;
    // The receive path has just stopped Timer1 and shows the "X". The window's own handler, connected before this
    // one, only schedules the monitor box to catch up.
    QObject::connect(&panel.text2, &TextBox::changed, &application, [&](const QString& text) {
        if (text == QLatin1String("X") && !link.state().replyTimer.isActive())
            trip.answered = nowNs();
    });
    const bool connected = withWindow ? connectProgram(*program, emulatorPort) : linkOnly->connectTo(emulatorPort);
    if (!connected)
        return fail(QStringLiteral("the program did not connect to the emulator"));
    if (!waitUntil([&] { return panel.text2.text().size() == 28; }, answerLimit))
        return fail(QStringLiteral("the settings reply was not applied"));

    std::unique_ptr<RawPeer> rawPeer;
    peerThread.run([&] { rawPeer = std::make_unique<RawPeer>(); });
    const auto stopRawPeer = qScopeGuard([&] { peerThread.run([&] { rawPeer.reset(); }); });
    QTcpSocket raw;
    raw.setSocketOption(QAbstractSocket::LowDelayOption, 1); // as the program's socket
    raw.connectToHost(QHostAddress::LocalHost, rawPeer->port());
    if (!raw.waitForConnected(5000))
        return fail(QStringLiteral("the raw socket did not connect"));
    RoundTrip rawTrip;
    QObject::connect(&raw, &QTcpSocket::readyRead, &application, [&] {
        if (raw.readAll() == "X")
            rawTrip.answered = nowNs();
    });
    settle();

    Samples ours;
    Samples theirs;
    constexpr int warmUpChanges = 50;
    for (int round = -warmUpChanges; round < changes; ++round) {
        const Change change = changeFor(round + warmUpChanges);
        trip = RoundTrip{};
        trip.sent = nowNs();
        panel.selectors.at(change.array, change.member).setIndex(change.index);
        if (!waitUntil([&] { return trip.answered != 0; }, answerLimit))
            return fail(QStringLiteral("no answer to change %1").arg(round));
        const QByteArray command = panel.text1.text().toLatin1();
        {
            const std::lock_guard lock(emulator.mutex);
            if (emulator.line + "\r\n" != command || emulator.arrivedAt == 0)
                return fail(QStringLiteral("the emulator got %1 for %2")
                                .arg(QString::fromLatin1(emulator.line), QString::fromLatin1(command)));
            trip.arrived = emulator.arrivedAt;
            emulator.arrivedAt = 0;
        }
        settle();

        rawTrip = RoundTrip{};
        rawPeer->arrivedAt = 0;
        rawTrip.sent = nowNs();
        raw.write(command);
        if (!waitUntil([&] { return rawTrip.answered != 0; }, answerLimit))
            return fail(QStringLiteral("no raw answer in round %1").arg(round));
        rawTrip.arrived = rawPeer->arrivedAt;
        settle();

        if (round >= 0) {
            ours.add(trip);
            theirs.add(rawTrip);
        }
    }
    if (!messages.messages.isEmpty())
        return fail(messages.messages.join(QLatin1Char(' ')));

    const QString shown = withWindow ? QString() : QStringLiteral(" (link without the window)");
    printLeg(QStringLiteral("selector change to Timer1 stopped") + shown, ours.whole, theirs.whole,
             QStringLiteral("raw QTcpSocket write to \"X\" read"), changes);
    printLeg(QStringLiteral("selector change to the command's last byte at the emulator") + shown, ours.there,
             theirs.there, QStringLiteral("raw write to the last byte at the raw peer"), changes);
    printLeg(QStringLiteral("emulator's \"X\" to Timer1 stopped") + shown, ours.back, theirs.back,
             QStringLiteral("raw peer's \"X\" to its read"), changes);
    return 0;
}
