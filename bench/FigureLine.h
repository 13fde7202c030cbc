#pragma once

#include <QString>

// One measured figure as the benchmarks print it: what was measured, the reference it is compared with, the ratio of
// the two (figure / reference), the target that ratio should meet, and the command that measures it again.
struct FigureLine {
    QString figure;    // e.g. "transfer of 213018 bytes, median of 50: 1.234 ms"
    QString reference; // e.g. "plain QTcpSocket write: 0.987 ms"
    double ratio = 0;
    QString target; // e.g. "<= 1.5"; empty when there is none
    bool met = true;
    QString command;
};

// Prints the line on standard output: figure | reference | ratio (target, met or MISSED) | command. Once
// watchLoad() was called, the figure also names the load average at the start and now, and a target counts as met
// only when both were below 1: on a busier machine the line says "not judged" instead.
void printFigure(const FigureLine& line);

// The machine's 1-minute load average, from /proc/loadavg; -1 when it cannot be read.
double loadAverage();

// Notes the load average at the start of a benchmark, for every line printFigure() prints from then on.
void watchLoad();

// The command line that started this process, for the last column.
QString thisCommand();

// Reports why a benchmark cannot go on, prefixed with the program's name, and returns the exit code 1.
int fail(const QString& what);
