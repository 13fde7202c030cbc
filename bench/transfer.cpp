// ostrel-bench-transfer [ROUNDS]: the full 8192-row update sent by the program ("Send update to device") to a loopback
// peer, from the click to the peer having read all 213,018 bytes, against a plain QTcpSocket writing the same bytes
// to the same kind of peer, interleaved in one run. A 10 ms timer on the program's event thread tells how long the
// window stayed without turns of its event loop meanwhile.
#include "BenchUpdateFile.h"
#include "ByteSink.h"
#include "Clock.h"
#include "FigureLine.h"
#include "OperatorTexts.h"
#include "ProgramButtons.h"
#include "ProgramConnect.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "Statistics.h"
#include "TickRecorder.h"
#include "Waiting.h"

#include <QApplication>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr auto roundLimit = std::chrono::seconds(30);

struct Round {
    double ms = 0;
    double longestGapMs = 0;
};

// Starts a transfer with `send` and waits until the sink has read it all.
std::optional<Round> measure(ByteSink& sink, TickRecorder& ticks, const std::function<void()>& send,
                             bool keepBytes = false) {
    sink.expect(benchupdate::transferBytes, keepBytes);
    const long long start = nowNs();
    send();
    if (!waitUntil([&sink] { return sink.hasArrived(); }, roundLimit))
        return std::nullopt;
    const long long end = sink.arrivedAtNs();
    // The gap that holds the end closes with the next tick.
    if (!waitUntil([&] { return ticks.hasTickAfter(end); }, roundLimit))
        return std::nullopt;
    return Round{nsToMs(end - start), nsToMs(ticks.longestGapNs(start, end))};
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: %s [ROUNDS]\n", argv[0]);
        return 2;
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench-update.kvx"));
    QFile file(path);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(benchupdate::updateFile()) < 0)
        return fail("cannot write the update file");
    file.close();

    // The dialogs only record: a benchmark cannot click OK, and any message means the run went wrong.
    RecordingMessageBox messages;
    ScriptedFileChooser chooser;
    Program program(messages, chooser, benchTimings);
    program.window().show();
    chooser.setNextFileName(path);
    clickButton(program, "Command1");
    if (program.panel().label1.text() != caption::updateImported)
        return fail("the update was not imported");

    // Both peers read on one thread of their own, so that both wait alike for it to be scheduled.
    WorkerThread peerThread;
    ByteSink programPeer(peerThread);
    ByteSink plainPeer(peerThread);
    QObject::connect(&programPeer, &ByteSink::arrived, &application, [] {}); // wakes the waiting event loop
    QObject::connect(&plainPeer, &ByteSink::arrived, &application, [] {});
    if (!connectProgram(program, programPeer.port()))
        return fail("the program did not connect");
    // The settings request that every connect sends comes before the update.
    if (!waitUntil([&] { return programPeer.totalBytes() == 6; }, roundLimit))
        return fail("the settings request did not arrive");

    QTcpSocket plain;
    plain.setSocketOption(QAbstractSocket::LowDelayOption, 1); // as the program's socket
    plain.connectToHost(QHostAddress::LocalHost, plainPeer.port());
    if (!plain.waitForConnected(10000))
        return fail("the plain socket did not connect");

    TickRecorder ticks;
    ticks.start();
    const auto programSend = [&program] {
        clickButton(program, "Command2");
    };
    const QByteArray frames = benchupdate::expectedFrames();
    const auto plainSend = [&plain, &frames] {
        plain.write(frames);
    };

    // The first round checks what arrives; a few more warm both paths up.
    const std::optional<Round> first = measure(programPeer, ticks, programSend, true);
    if (!first || programPeer.keptBytes() != frames)
        return fail("the program's transfer did not arrive byte for byte");
    for (int warmUp = 0; warmUp < 3; ++warmUp) {
        if (!measure(programPeer, ticks, programSend) || !measure(plainPeer, ticks, plainSend))
            return fail("a warm-up transfer did not arrive");
    }

    std::vector<double> programMs, plainMs, programGapMs, plainGapMs;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Round> ours = measure(programPeer, ticks, programSend);
        const std::optional<Round> theirs = measure(plainPeer, ticks, plainSend);
        if (!ours || !theirs)
            return fail("a transfer did not arrive");
        programMs.push_back(ours->ms);
        plainMs.push_back(theirs->ms);
        programGapMs.push_back(ours->longestGapMs);
        plainGapMs.push_back(theirs->longestGapMs);
    }
    if (!messages.messages.isEmpty())
        return fail(messages.messages.join(QLatin1Char(' ')).toLocal8Bit().constData());

    const double ours = median(programMs);
    const double theirs = median(plainMs);
    printFigure({QStringLiteral("transfer of %1 bytes to a loopback peer, median of %2: %3 ms")
                     .arg(benchupdate::transferBytes)
                     .arg(rounds)
                     .arg(ours, 0, 'f', 3),
                 QStringLiteral("plain QTcpSocket write of the same bytes: %1 ms").arg(theirs, 0, 'f', 3),
                 ours / theirs, QStringLiteral("<= 1.5"), ours / theirs <= 1.5, thisCommand()});
    const double longestGap = *std::max_element(programGapMs.begin(), programGapMs.end());
    const double plainLongestGap = *std::max_element(plainGapMs.begin(), plainGapMs.end());
    printFigure({QStringLiteral("longest gap between 10 ms timer ticks over %1 transfers: %2 ms")
                     .arg(rounds)
                     .arg(longestGap, 0, 'f', 1),
                 QStringLiteral("target: 50 ms (plain socket write: %1 ms)").arg(plainLongestGap, 0, 'f', 1),
                 longestGap / 50.0, QStringLiteral("< 1"), longestGap < 50.0, thisCommand()});
    return 0;
}
