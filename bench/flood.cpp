// ostrel-bench-flood [MEGABYTES]: a peer sends the program 100 MiB (or MEGABYTES MiB) of text that is no answer it
// waits for, as fast as it can. The program's peak resident memory during the flood is compared with its idle figure
// just before it connected, and a 10 ms timer on its event thread tells the longest time the window went without a
// turn of its event loop. The same flood into a plain QTcpSocket that reads and drops everything follows as the
// reference, in the same run but in a fresh process of its own (this program with --plain), so that it does not reuse
// the memory the program's flood left behind.
#include "Clock.h"
#include "FigureLine.h"
#include "FloodPeer.h"
#include "ProcessMemory.h"
#include "ProgramConnect.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "TickRecorder.h"
#include "Waiting.h"

#include <QApplication>
#include <QProcess>
#include <QTcpSocket>

#include <cstdio>

namespace {

constexpr auto floodLimit = std::chrono::seconds(120);

// What one receiver made of one flood.
struct FloodOutcome {
    long long bytes = 0;
    long long idleKiB = 0;
    long long peakKiB = 0;
    long long firstByteNs = 0;
    long long endNs = 0;
    double seconds() const { return double(endNs - firstByteNs) / 1e9; }
};

// Resets the high-water mark and notes the resident size as the idle figure.
void noteIdle(FloodOutcome& outcome) {
    processmemory::resetPeak();
    outcome.idleKiB = processmemory::residentKiB();
}

void noteArrival(FloodOutcome& outcome, qint64 bytes) {
    if (outcome.bytes == 0)
        outcome.firstByteNs = nowNs();
    outcome.bytes += bytes;
}

double mib(long long kib) {
    return double(kib) / 1024.0;
}

// Waits for the end of the flood and for the tick that closes the gap it ended in; then takes the peak.
bool awaitEnd(FloodOutcome& outcome, const TickRecorder& ticks) {
    if (!waitUntil([&] { return outcome.endNs != 0 && ticks.hasTickAfter(outcome.endNs); }, floodLimit))
        return false;
    outcome.peakKiB = processmemory::peakResidentKiB();
    return true;
}

// The reference, in its own process: prints "plain GROWTH_KIB GAP_MS MB_PER_S".
int runPlain(long long floodBytes) {
    TickRecorder ticks;
    ticks.start();
    FloodPeer peer(floodBytes);
    const quint16 port = peer.start();
    if (port == 0)
        return fail(QStringLiteral("socat did not start"));
    // A moment with the event loop running, so that whatever the window does after showing is done.
    runEventsFor(std::chrono::milliseconds(500));
    FloodOutcome outcome;
    QTcpSocket plain;
    QObject::connect(&plain, &QTcpSocket::readyRead, &plain, [&] {
        noteArrival(outcome, plain.bytesAvailable());
        plain.readAll();
    });
    QObject::connect(&plain, &QTcpSocket::disconnected, &plain, [&outcome] { outcome.endNs = nowNs(); });
    noteIdle(outcome);
    plain.connectToHost(QHostAddress::LocalHost, port);
    if (!plain.waitForConnected(5000))
        return fail(QStringLiteral("the plain socket did not connect"));
    plain.write("dump\r\n");
    if (!awaitEnd(outcome, ticks))
        return fail(QStringLiteral("the reference flood did not end in time"));
    if (outcome.bytes != floodBytes)
        return fail(QStringLiteral("the plain socket received %1 of %2 bytes").arg(outcome.bytes).arg(floodBytes));
    std::printf("plain %lld %.3f %.1f\n", outcome.peakKiB - outcome.idleKiB,
                nsToMs(ticks.longestGapNs(outcome.firstByteNs, outcome.endNs)),
                double(floodBytes) / 1e6 / outcome.seconds());
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool plainOnly = arguments.removeOne(QStringLiteral("--plain"));
    const long long megabytes = arguments.isEmpty() ? 100 : arguments.first().toLongLong();
    if (megabytes < 1 || arguments.size() > 1) {
        std::fprintf(stderr, "usage: %s [MEGABYTES]\n", argv[0]);
        return 2;
    }
    const long long floodBytes = megabytes * 1024 * 1024;
    if (plainOnly)
        return runPlain(floodBytes);

    TickRecorder ticks;
    ticks.start();
    // The dialogs only record: a benchmark cannot click OK, and any message means the run went wrong.
    RecordingMessageBox messages;
    ScriptedFileChooser chooser;
    Program program(messages, chooser, benchTimings);
    program.window().show();
    const QString text2Before = program.panel().text2.text();

    // The program.
    FloodPeer programPeer(floodBytes);
    const quint16 programPort = programPeer.start();
    if (programPort == 0)
        return fail(QStringLiteral("socat did not start"));
    // A moment with the event loop running, so that whatever the window does after showing is done.
    runEventsFor(std::chrono::milliseconds(500));
    FloodOutcome ours;
    QObject::connect(&program.socket(), &Socket::dataArrival, &application,
                     [&ours](qint64 waiting) { noteArrival(ours, waiting); });
    QObject::connect(&program.socket(), &Socket::linkLost, &application, [&ours] { ours.endNs = nowNs(); });
    noteIdle(ours);
    if (!connectProgram(program, programPort))
        return fail(QStringLiteral("the program did not connect"));
    if (!awaitEnd(ours, ticks))
        return fail(QStringLiteral("the flood did not end in time"));
    const double ourGapMs = nsToMs(ticks.longestGapNs(ours.firstByteNs, ours.endNs));
    if (ours.bytes != floodBytes)
        return fail(QStringLiteral("the program received %1 of %2 bytes").arg(ours.bytes).arg(floodBytes));
    if (!messages.messages.isEmpty() || program.panel().text2.text() != text2Before)
        return fail(QStringLiteral("the flood was taken for an answer"));

    // The reference.
    QProcess reference;
    reference.start(QCoreApplication::applicationFilePath(), {QString::number(megabytes), QStringLiteral("--plain")});
    if (!reference.waitForFinished(int(std::chrono::milliseconds(floodLimit).count())) || reference.exitCode() != 0)
        return fail(QStringLiteral("the reference did not finish: %1")
                        .arg(QString::fromLocal8Bit(reference.readAllStandardError())));
    const QList<QByteArray> plain = reference.readAllStandardOutput().trimmed().split(' ');
    if (plain.size() != 4 || plain[0] != "plain")
        return fail(QStringLiteral("the reference reported nothing"));
    const long long plainGrowthKiB = plain[1].toLongLong();
    const double theirGapMs = plain[2].toDouble();
    const double plainRate = plain[3].toDouble();

    const double growth = mib(ours.peakKiB - ours.idleKiB);
    const double plainGrowth = mib(plainGrowthKiB);
    const QString flood = QStringLiteral("%1 MiB flood").arg(megabytes);
    const QString peers = QStringLiteral(" (peer: %1)").arg(programPeer.commandLine());
    printFigure({QStringLiteral("%1: peak resident memory %2 MiB above idle (idle %3 MiB, peak %4 MiB, %5 MB/s)")
                     .arg(flood)
                     .arg(growth, 0, 'f', 2)
                     .arg(mib(ours.idleKiB), 0, 'f', 1)
                     .arg(mib(ours.peakKiB), 0, 'f', 1)
                     .arg(double(floodBytes) / 1e6 / ours.seconds(), 0, 'f', 0),
                 QStringLiteral("target: 5 MiB (plain QTcpSocket reading and dropping it: %1 MiB above idle, %2 MB/s)")
                     .arg(plainGrowth, 0, 'f', 2)
                     .arg(plainRate, 0, 'f', 0),
                 growth / 5.0, QStringLiteral("< 1"), growth < 5.0, thisCommand() + peers});
    printFigure({QStringLiteral("%1: longest gap between 10 ms timer ticks %2 ms").arg(flood).arg(ourGapMs, 0, 'f', 1),
                 QStringLiteral("target: 50 ms (plain QTcpSocket: %1 ms)").arg(theirGapMs, 0, 'f', 1), ourGapMs / 50.0,
                 QStringLiteral("< 1"), ourGapMs < 50.0, thisCommand() + peers});
    return 0;
}
