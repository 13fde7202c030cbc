#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

// A scan's progress on a terminal: one line, "scanning: N of M tried, K found", redrawn in place at most ten times a
// second and erased at the end. When the stream is not a terminal nothing is written, so a script's standard error
// holds only messages.
class ScanProgress {
public:
    explicit ScanProgress(std::FILE* stream);
    // For a stream whose kind is known, as in tests.
    ScanProgress(std::FILE* stream, bool terminal);

    void update(qsizetype tried, qsizetype total, int found);
    void clear();

    static QString text(qsizetype tried, qsizetype total, int found);

private:
    void write(const QString& text);

    std::FILE* m_stream;
    bool m_terminal;
    bool m_drawn = false;
    QElapsedTimer m_sinceDrawn;
};
