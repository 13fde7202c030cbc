#pragma once

#include "HostAddress.h"
#include "HostJob.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <functional>
#include <memory>

// Runs one job per amplifier, at most `jobs` at once, and keeps their results in the order the hosts were given.
// A job that fails only ends itself; the others go on. stop() starts no further job and lets the running ones end
// within their own timeouts; abort() ends at once with the running ones as they stand. Either way every host has a
// result: "not started" for those that never were.
class Fleet : public QObject {
    Q_OBJECT
public:
    using JobMaker = std::function<std::unique_ptr<HostJob>(const HostAddress& host)>;

    Fleet(QList<HostAddress> hosts, int jobs, JobMaker makeJob, QObject* parent = nullptr);

    void start();
    void stop();
    void abort();
    const QList<HostResult>& results() const { return m_results; }
    qsizetype notStarted() const { return m_hosts.size() - m_next; }

signals:
    void finished();

private:
    void startNext();
    void endIfDone();

    QList<HostAddress> m_hosts;
    int m_jobs;
    JobMaker m_makeJob;
    QList<HostResult> m_results;
    qsizetype m_next = 0;
    int m_running = 0;
    bool m_stopped = false;
    bool m_ended = false;
    QMap<qsizetype, HostJob*> m_runningJobs; // by host index
};
