// ostrel-bench-import-speed [RUNS]: the program's import of the full-size update from memory, timed in this process
// over many runs, against Qt's own line reading and hex decoding of the same file in the same run.
#include "BenchUpdateFile.h"
#include "Clock.h"
#include "FigureLine.h"
#include "Statistics.h"
#include "UpdateFile.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdio>

namespace {

// The reference: the whole device read at once, cut into lines at CR LF, every record through QByteArray::fromHex,
// the checksum tested and the bytes stored in a table of the same shape. Returns the number of records accepted, -1
// on a fault.
int decodeWithQt(QIODevice& device, UpdateTable& table) {
    if (!device.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = device.readAll().split('\n');
    if (lines.isEmpty() || lines.first().chopped(1).size() != UpdateState::headerLength)
        return -1;
    int records = 0;
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray& line = lines[index];
        if (line.isEmpty() && index == lines.size() - 1)
            break; // the empty piece after the last line end
        if (!line.startsWith(':') || !line.endsWith('\r'))
            return -1;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1).chopped(1));
        const int row = ++records;
        quint8 sum = 0;
        for (int column = 1; column <= bytes.size(); ++column) {
            sum = quint8(sum + quint8(bytes[column - 1]));
            if (column < bytes.size())
                table.setCell(column, row, qint16(quint8(bytes[column - 1])));
        }
        if (sum != 0)
            return -1;
    }
    return records;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    if (runs < 1) {
        std::fprintf(stderr, "usage: %s [RUNS]\n", argv[0]);
        return 2;
    }

    const QByteArray file = benchupdate::updateFile();
    UpdateState state;
    UpdateTable reference;
    std::vector<double> programMs;
    std::vector<double> referenceMs;
    // Blocks of runs of one side, taking turns, so that a drift of the machine's speed reaches both sides alike while
    // neither finds its data pushed out of the caches by the other at every run.
    constexpr int blockRuns = 10;
    constexpr int warmUpRuns = 20;
    for (int first = -warmUpRuns; first < runs; first += blockRuns) {
        for (int run = first; run < first + blockRuns && run < runs; ++run) {
            QBuffer input;
            input.setData(file);
            const long long start = nowNs();
            const ImportResult result = readUpdateFile(input, state);
            const long long end = nowNs();
            if (result.outcome != ImportResult::Imported || state.updateLineCount != benchupdate::recordLineCount + 1) {
                std::fprintf(stderr, "%s: the update was not imported completely\n", argv[0]);
                return 1;
            }
            if (run >= 0)
                programMs.push_back(nsToMs(end - start));
        }
        for (int run = first; run < first + blockRuns && run < runs; ++run) {
            QBuffer input;
            input.setData(file);
            const long long start = nowNs();
            const int records = decodeWithQt(input, reference);
            const long long end = nowNs();
            if (records != benchupdate::recordLineCount) {
                std::fprintf(stderr, "%s: the reference did not decode the update\n", argv[0]);
                return 1;
            }
            if (run >= 0)
                referenceMs.push_back(nsToMs(end - start));
        }
    }
    for (int row = 1; row <= benchupdate::recordLineCount; ++row) {
        for (int column = 1; column <= UpdateTable::lastColumn; ++column) {
            if (state.updateTable.cell(column, row) != reference.cell(column, row)) {
                std::fprintf(stderr, "%s: the import and the reference disagree at row %d\n", argv[0], row);
                return 1;
            }
        }
    }

    const double programMedian = median(programMs);
    const double referenceMedian = median(referenceMs);
    const double megabytesPerSecond = double(file.size()) / 1e6 / (programMedian / 1e3);
    const QString figure = QStringLiteral("import in process, %1 bytes, median of %2 runs: %3 ms per file (%4 MB/s)")
                               .arg(file.size())
                               .arg(runs)
                               .arg(programMedian, 0, 'f', 3)
                               .arg(megabytesPerSecond, 0, 'f', 0);
    printFigure({figure,
                 QStringLiteral("Qt readAll + split + fromHex of the same file: %1 ms").arg(referenceMedian, 0, 'f', 3),
                 programMedian / referenceMedian, QString(), true, thisCommand()});
    constexpr double targetMs = 1.0;
    printFigure({figure, QStringLiteral("target: %1 ms").arg(targetMs, 0, 'f', 3), programMedian / targetMs,
                 QStringLiteral("< 1"), programMedian < targetMs, thisCommand()});
    return 0;
}
