/*
 * Runs the scan's probes over ScanTargets indices, keeping at most m_parallel in flight. fill()
 * starts probes, taking retried indices before fresh ones, and each probe's finished() leads to
 * probeEnded(), which tallies the probe and calls fill() again. noDescriptorFor() is the only
 * place that lowers the limit or gives up the scan. end() emits finished() once, whether stop(),
 * start() or the last probeEnded() reaches it first.
 */
#include "Scanner.h"

#include "ScanProbe.h"

#include <QTimer>

Scanner::Scanner(ScanTargets targets, std::chrono::milliseconds timeout, int parallel, const Transcript& transcript,
                 QObject* parent)
    : QObject(parent)
    , m_targets(std::move(targets))
    , m_timeout(timeout)
    , m_parallel(std::max(1, parallel))
    , m_transcript(transcript) {}

void Scanner::start() {
    fill();
    // With nothing in flight (no targets, or the first try found no descriptor), finished() is
    // queued rather than emitted while start() is still running.
    if (m_running == 0)
        QTimer::singleShot(0, this, &Scanner::end);
}

void Scanner::stop() {
    if (m_ended || m_stopping)
        return;
    m_stopping = true;
    if (m_shortage.isEmpty())
        m_shortage = QStringLiteral("stopped");
    // Deleting a probe also drops its connection to probeEnded(), so the count can be reset to
    // zero here.
    const QList<ScanProbe*> probes = findChildren<ScanProbe*>(Qt::FindDirectChildrenOnly);
    for (ScanProbe* probe : probes)
        delete probe;
    m_running = 0;
    QTimer::singleShot(0, this, &Scanner::end);
}

void Scanner::fill() {
    while (!m_stopping && m_running < m_parallel && (!m_retry.empty() || m_next < m_targets.probeCount())) {
        qsizetype index = m_next;
        if (!m_retry.empty()) {
            index = m_retry.front();
            m_retry.pop_front();
        } else {
            ++m_next;
        }
        auto* probe = new ScanProbe(m_targets.address(index), m_targets.port(index), m_timeout, m_transcript, this);
        probe->start();
        if (probe->lackedDescriptor()) {
            const QString detail = probe->finding().detail;
            delete probe; // and with it the finished() it has queued
            noDescriptorFor(index, detail);
            continue;
        }
        connect(probe, &ScanProbe::finished, this, [this, probe, index] { probeEnded(probe, index); });
        ++m_running;
    }
}

void Scanner::noDescriptorFor(qsizetype index, const QString& detail) {
    if (m_running == 0) {
        // No other try holds a descriptor, and still there is none: give up rather than call the rest closed.
        m_shortage = QStringLiteral("ostrel-ctl ran out of file descriptors (%1)").arg(detail);
        m_stopping = true;
        return;
    }
    m_retry.push_front(index);
    // The limit drops to the number of probes now holding descriptors, so fill() stops. For
    // example, with 256 allowed and 200 running, the limit becomes 200 and the index waits at the
    // front of m_retry until a probe ends.
    m_parallel = std::max(1, m_running);
}

void Scanner::probeEnded(ScanProbe* probe, qsizetype index) {
    const ScanFinding finding = probe->finding();
    probe->deleteLater(); // its socket is gone already
    --m_running;
    if (finding.verdict == ScanVerdict::NoDescriptor) {
        noDescriptorFor(index, finding.detail);
    } else {
        ++m_tried;
        // Closed tries count in tried() but are not kept as findings.
        if (finding.verdict != ScanVerdict::Closed)
            m_findings << finding;
        if (finding.verdict == ScanVerdict::Amplifier || finding.verdict == ScanVerdict::Busy)
            ++m_found;
        emit progressed();
    }
    fill();
    if (m_running == 0)
        end();
}

void Scanner::end() {
    // stop() and probeEnded() can both reach this, so only the first call emits finished().
    if (std::exchange(m_ended, true))
        return;
    emit finished();
}
