#pragma once

#include "ScanFinding.h"
#include "ScanTargets.h"
#include "Transcript.h"

#include <QList>
#include <QObject>
#include <chrono>
#include <deque>

// Tries every address and port of the targets, as many at once as `parallel` allows. A try that finds this process
// out of descriptors is tried again once another has ended, and the number in flight stays lowered to what the
// process could hold; only when a try finds no descriptor with no other try in flight does the scan give up and say
// so (shortage()). So a local shortage never makes an amplifier look absent.
class Scanner : public QObject {
    Q_OBJECT
public:
    Scanner(ScanTargets targets, std::chrono::milliseconds timeout, int parallel, const Transcript& transcript,
            QObject* parent = nullptr);

    void start();
    // Starts no further try and drops those in flight; finished() follows.
    void stop();

    const ScanTargets& targets() const { return m_targets; }
    // Every address and port that answered in any way (not the closed ones), in the order they were found.
    const QList<ScanFinding>& findings() const { return m_findings; }
    qsizetype tried() const { return m_tried; }
    int amplifiersFound() const { return m_found; }
    // Why the scan ended before trying everything: out of descriptors, or stopped; empty otherwise.
    QString shortage() const { return m_shortage; }
    int parallel() const { return m_parallel; }

signals:
    void progressed();
    void finished();

private:
    void fill();
    void probeEnded(class ScanProbe* probe, qsizetype index);
    void noDescriptorFor(qsizetype index, const QString& detail);
    void end();

    ScanTargets m_targets;
    std::chrono::milliseconds m_timeout;
    int m_parallel;
    const Transcript& m_transcript;
    qsizetype m_next = 0;
    std::deque<qsizetype> m_retry; // tries that found no descriptor, to run again
    int m_running = 0;
    qsizetype m_tried = 0;
    int m_found = 0;
    bool m_stopping = false;
    bool m_ended = false;
    QString m_shortage;
    QList<ScanFinding> m_findings;
};
