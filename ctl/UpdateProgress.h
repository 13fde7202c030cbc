#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdio>

// How an update to many amplifiers shows its progress on standard error. On a terminal, one line per amplifier
// being served ("HOST: N of M bytes delivered"), redrawn in place, and one lasting line as each ends. Otherwise,
// plain lines: one as each amplifier starts and one as it ends.
class UpdateProgress {
public:
    explicit UpdateProgress(std::FILE* stream);

    void started(const QString& host, qint64 total);
    void delivered(const QString& host, qint64 delivered);
    void ended(const QString& host, const QString& outcome);

private:
    struct Line {
        qint64 delivered = 0;
        qint64 total = 0;
    };

    void redraw(bool force);
    void write(const QString& text);

    std::FILE* m_stream;
    bool m_terminal;
    QStringList m_order; // hosts being served, in the order they started
    QMap<QString, Line> m_lines;
    QStringList m_endedLines; // lasting lines not yet drawn
    int m_drawnLines = 0;
    QElapsedTimer m_sinceDrawn;
};
