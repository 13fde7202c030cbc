#include "UpdateProgress.h"

#include <algorithm>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A terminal is redrawn at most this often, so that hundreds of amplifiers do not flood it.
constexpr qint64 redrawIntervalMs = 100;
// The height assumed when the terminal does not tell its own.
constexpr int defaultRows = 24;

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
        write(QStringLiteral("%1: sending %2 bytes\n").arg(host, QString::number(total)));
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
    // The block ends with the cursor on the line below it, so it may take every row but one.
    const qsizetype room = std::max(1, terminalRows() - 1);
    const qsizetype shown = m_order.size() <= room ? m_order.size() : room - 1;
    for (const QString& host : m_order.first(shown)) {
        const Line& line = m_lines[host];
        text += QStringLiteral("%1: %2 of %3 bytes delivered\n")
                    .arg(host, QString::number(line.delivered), QString::number(line.total));
    }
    if (shown < m_order.size()) {
        qsizetype delivering = 0;
        for (const QString& host : m_order.sliced(shown))
            delivering += m_lines[host].delivered > 0 ? 1 : 0;
        const qsizetype more = m_order.size() - shown;
        text += QStringLiteral("... %1 more: %2 delivering, %3 waiting\n")
                    .arg(QString::number(more), QString::number(delivering), QString::number(more - delivering));
    }
    m_drawnLines = int(std::min(m_order.size(), room));
    write(text);
}

int UpdateProgress::terminalRows() const {
    winsize size{};
    if (::ioctl(fileno(m_stream), TIOCGWINSZ, &size) != 0 || size.ws_row == 0)
        return defaultRows;
    return size.ws_row;
}
