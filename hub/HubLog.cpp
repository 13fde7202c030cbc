/*
 * Writes the hub's log lines. Each line is raised as line() and then printed to standard error
 * with a level prefix, unless writing is off or quiet drops it. limited() first writes any counts
 * whose second has ended, then asks the repeat budget whether this source may log now. When it may
 * not, a single-shot timer is armed for the earliest held-back deadline, so that writeHeldBack()
 * later logs the count.
 */
#include "HubLog.h"

#include <cstdio>

HubLog::HubLog(QObject* parent)
    : QObject(parent) {
    m_clock.start();
    m_heldBackTimer.setSingleShot(true);
    connect(&m_heldBackTimer, &QTimer::timeout, this, &HubLog::writeHeldBack);
}

bool HubLog::limited(Level level, const RepeatedLine& kind, const QString& source, const QString& text) {
    // Counts from a window that has ended are written first, so they come before the new line in
    // the log.
    writeHeldBack();
    const QString name = QString::fromUtf8(kind.heldBack);
    // The level is kept per kind (keyed by its heldBack text), so that the count line is written
    // at the same level as the lines it stands for.
    m_repeatLevels[name] = level;
    if (m_repeats.allow(name, source, m_clock.elapsed())) {
        write(level, text);
        return true;
    }
    // Rearmed whenever a count is not out yet, since a timer may fire a little before its time.
    if (const std::optional<qint64> until = m_repeats.heldBackUntilMs(); until && !m_heldBackTimer.isActive())
        m_heldBackTimer.start(int(qMax<qint64>(1, *until - m_clock.elapsed())));
    return false;
}

void HubLog::writeHeldBack() {
    for (const RepeatBudget::HeldBack& held : m_repeats.endedWindow(m_clock.elapsed()))
        write(m_repeatLevels[held.kind], held.kind.arg(held.count).arg(held.source) +
                                             QStringLiteral(" (at most %1 a second)").arg(m_repeats.perWindow()));
    // Counts of other sources may still be pending, so the timer is rearmed for the next deadline.
    if (const std::optional<qint64> until = m_repeats.heldBackUntilMs(); until && !m_heldBackTimer.isActive())
        m_heldBackTimer.start(int(qMax<qint64>(1, *until - m_clock.elapsed())));
}

void HubLog::write(Level level, const QString& text) {
    emit line(level, text);
    // line() is raised before this check, so tests see every line, even quiet or unwritten ones.
    if (!m_writing || (m_quiet && level != Level::Error))
        return;
    QByteArray bytes;
    if (level == Level::Warning)
        bytes = "warning: ";
    else if (level == Level::Error)
        bytes = "error: ";
    bytes += text.toLocal8Bit();
    bytes += '\n';
    std::fputs(bytes.constData(), stderr);
    std::fflush(stderr);
}
