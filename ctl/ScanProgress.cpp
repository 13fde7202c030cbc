/*
 * Draws the scan's progress on a terminal stream. Each draw returns to the line's start, erases it
 * with an ANSI sequence and writes the new text, with the elapsed timer limiting how often.
 * clear() erases only when something was drawn.
 */
#include "ScanProgress.h"

#include <unistd.h>

namespace {

constexpr qint64 redrawIntervalMs = 100;

} // namespace

ScanProgress::ScanProgress(std::FILE* stream)
    : ScanProgress(stream, ::isatty(fileno(stream)) == 1) {}

ScanProgress::ScanProgress(std::FILE* stream, bool terminal)
    : m_stream(stream)
    , m_terminal(terminal) {}

QString ScanProgress::text(qsizetype tried, qsizetype total, int found) {
    return QStringLiteral("scanning: %1 of %2 tried, %3 found").arg(tried).arg(total).arg(found);
}

void ScanProgress::write(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    std::fflush(m_stream);
}

void ScanProgress::update(qsizetype tried, qsizetype total, int found) {
    // Skipped on a non-terminal, or within 100 ms of the last draw unless every target has been
    // tried, so the final count always shows.
    if (!m_terminal || (m_sinceDrawn.isValid() && m_sinceDrawn.elapsed() < redrawIntervalMs && tried < total))
        return;
    m_sinceDrawn.start();
    m_drawn = true;
    write(QStringLiteral("\r\x1b[K") + text(tried, total, found));
}

void ScanProgress::clear() {
    if (m_drawn)
        write(QStringLiteral("\r\x1b[K"));
    m_drawn = false;
}
