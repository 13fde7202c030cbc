#include "UpdateProgress.h"

#include <unistd.h>

namespace {

// A terminal is redrawn at most this often, so that hundreds of amplifiers do not flood it.
constexpr qint64 redrawIntervalMs = 100;

} // namespace

UpdateProgress::UpdateProgress(std::FILE* stream)
    : m_stream(stream)
    , m_terminal(::isatty(fileno(stream)) == 1) {}

void UpdateProgress::write(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    std::fflush(m_stream);
}

void UpdateProgress::started(const QString& host, qint64 total) {
    if (!m_terminal) {
        write(QStringLiteral("%1: sending %2 bytes\n").arg(host).arg(total));
        return;
    }
    m_order << host;
    m_lines[host] = Line{0, total};
    redraw(true);
}

void UpdateProgress::delivered(const QString& host, qint64 delivered) {
    if (!m_terminal || !m_lines.contains(host))
        return;
    m_lines[host].delivered = delivered;
    redraw(false);
}

void UpdateProgress::ended(const QString& host, const QString& outcome) {
    const QString line = QStringLiteral("%1: %2").arg(host, outcome);
    if (!m_terminal) {
        write(line + QLatin1Char('\n'));
        return;
    }
    m_order.removeOne(host);
    m_lines.remove(host);
    m_endedLines << line;
    redraw(true);
}

void UpdateProgress::redraw(bool force) {
    if (!force && m_sinceDrawn.isValid() && m_sinceDrawn.elapsed() < redrawIntervalMs)
        return;
    m_sinceDrawn.start();
    QString text;
    if (m_drawnLines > 0)
        text += QStringLiteral("\x1b[%1A").arg(m_drawnLines); // back to the first progress line
    text += QStringLiteral("\r\x1b[J");                       // and clear everything below
    for (const QString& line : std::exchange(m_endedLines, {}))
        text += line + QLatin1Char('\n');
    for (const QString& host : m_order) {
        const Line& line = m_lines[host];
        text += QStringLiteral("%1: %2 of %3 bytes delivered\n").arg(host).arg(line.delivered).arg(line.total);
    }
    m_drawnLines = int(m_order.size());
    write(text);
}
