#include "FigureLine.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

void printFigure(const FigureLine& line) {
    QString ratio = QStringLiteral("ratio %1").arg(line.ratio, 0, 'f', 3);
    if (!line.target.isEmpty())
        ratio += QStringLiteral(" (target %1: %2)")
                     .arg(line.target, line.met ? QStringLiteral("met") : QStringLiteral("MISSED"));
    const QString text = QStringList{line.figure, line.reference, ratio, line.command}.join(QStringLiteral(" | "));
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

QString thisCommand() {
    QStringList arguments = QCoreApplication::arguments();
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        arguments.prepend(QStringLiteral("QT_QPA_PLATFORM=offscreen"));
    return arguments.join(QLatin1Char(' '));
}

int fail(const QString& what) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), what.toLocal8Bit().constData());
    return 1;
}
