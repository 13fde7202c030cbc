#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdio>

// How an update to many amplifiers shows its progress on standard error. On a terminal, one line per amplifier
// being served ("HOST: N of M bytes delivered"), redrawn in place, and one lasting line as each ends. The live block
// stays within the terminal's height, read at every redraw: what does not fit is one summary line ("... 48 more:
// 31 delivering, 17 waiting"), since a block taller than the terminal cannot be redrawn in place and would leave
// stale lines over the lasting ones. Otherwise, plain lines: one as each amplifier starts and one as it ends.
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
    int terminalRows() const;

    std::FILE* m_stream;
    bool m_terminal;
    QStringList m_order; // hosts being served, in the order they started
    QMap<QString, Line> m_lines;
    QStringList m_endedLines; // lasting lines not yet drawn
    int m_drawnLines = 0;
    QElapsedTimer m_sinceDrawn;
};
