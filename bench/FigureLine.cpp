/*
 * Prints benchmark result lines and judges them against machine load. watchLoad records the load
 * average once. Every later printFigure compares that and the current load with the idle bound
 * before a target may count as met or missed. thisCommand and fail supply the last column and the
 * error exit.
 */
#include "FigureLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace {
// Below this load average the machine counts as idle: on 2 cores, less than one other runnable task on average.
constexpr double idleLoad = 1.0;
// Shared by watchLoad and printFigure. printFigure reports load only once loadWatched is set.
double loadAtStart = -1; // -1 until watchLoad()
bool loadWatched = false;
} // namespace

double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool isNumber = false;
    // Takes the first blank-separated field, the 1-minute average. Anything that is not a number
    // gives -1.
    const double load = file.readLine().split(' ').value(0).toDouble(&isNumber);
    return isNumber ? load : -1;
}

void watchLoad() {
    loadWatched = true;
    loadAtStart = loadAverage();
}

void printFigure(const FigureLine& line) {
    QString figure = line.figure;
    QString verdict = line.met ? QStringLiteral("met") : QStringLiteral("MISSED");
    if (loadWatched) {
        const double loadNow = loadAverage();
        figure +=
            QStringLiteral(" (load average %1 at start, %2 now)").arg(loadAtStart, 0, 'f', 2).arg(loadNow, 0, 'f', 2);
        const double highest = std::max(loadAtStart, loadNow);
        // An unreadable load at either end, or either value at or above 1.0, replaces the verdict.
        // For example, 0.40 at start and 1.20 now prints "not judged: load 1.20".
        if (loadAtStart < 0 || loadNow < 0 || highest >= idleLoad)
            verdict = QStringLiteral("not judged: load %1").arg(highest, 0, 'f', 2);
    }
    QString ratio = QStringLiteral("ratio %1").arg(line.ratio, 0, 'f', 3);
    // Without a target, neither target nor verdict is printed.
    if (!line.target.isEmpty())
        ratio += QStringLiteral(" (target %1: %2)").arg(line.target, verdict);
    const QString text = QStringList{figure, line.reference, ratio, line.command}.join(QStringLiteral(" | "));
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

QString thisCommand() {
    QStringList arguments = QCoreApplication::arguments();
    // Prepends the offscreen platform setting so the printed command reruns under the same
    // conditions.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        arguments.prepend(QStringLiteral("QT_QPA_PLATFORM=offscreen"));
    return arguments.join(QLatin1Char(' '));
}

int fail(const QString& what) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), what.toLocal8Bit().constData());
    return 1;
}
