#pragma once

#include <QObject>
#include <QStringList>

// Lines printed on the window's surface, top to bottom from the top-left corner. The window paints them on every
// repaint, so they survive being covered.
class PrintedText : public QObject {
    Q_OBJECT
public:
    // Only the start of a very long line can ever be seen on a 675-pixel window; the rest is not kept.
    static constexpr int maxLineLength = 1024;

    const QStringList& lines() const { return m_lines; }
    void printLine(const QString& line) {
        m_lines << line.left(maxLineLength);
        emit printed();
    }

signals:
    void printed();

private:
    QStringList m_lines;
};
