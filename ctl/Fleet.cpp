/*
 * Hands the hosts to jobs in the given order, starting up to m_jobs at once and a new one each
 * time one ends. m_results has one slot per host, filled by index, so the output keeps the host
 * order whatever order the jobs end in.
 */
#include "Fleet.h"

#include <QTimer>

Fleet::Fleet(QList<HostAddress> hosts, int jobs, JobMaker makeJob, QObject* parent)
    : QObject(parent)
    , m_hosts(std::move(hosts))
    , m_jobs(jobs)
    , m_makeJob(std::move(makeJob))
    , m_results(m_hosts.size()) {}

void Fleet::start() {
    if (m_hosts.isEmpty()) {
        // With no hosts, finished is still emitted, from the event loop after start() returns.
        QTimer::singleShot(0, this, &Fleet::endIfDone);
        return;
    }
    while (m_running < m_jobs && m_next < m_hosts.size())
        startNext();
}

void Fleet::startNext() {
    const qsizetype index = m_next++;
    ++m_running;
    HostJob* job = m_makeJob(m_hosts[index]).release();
    job->setParent(this);
    m_runningJobs.insert(index, job);
    connect(job, &HostJob::finished, this, [this, job, index] {
        m_results[index] = job->result();
        m_runningJobs.remove(index);
        job->deleteLater();
        --m_running;
        if (!m_stopped && m_next < m_hosts.size())
            startNext();
        else
            endIfDone();
    });
    job->start();
}

void Fleet::stop() {
    m_stopped = true;
    for (qsizetype index = m_next; index < m_hosts.size(); ++index)
        m_results[index] = notStartedResult(m_hosts[index].text);
    QTimer::singleShot(0, this, &Fleet::endIfDone);
}

void Fleet::abort() {
    stop();
    for (auto running = m_runningJobs.begin(); running != m_runningJobs.end(); ++running) {
        m_results[running.key()] = running.value()->interruptedResult();
        // Disconnected first, so that a job's later finished signal cannot overwrite its
        // interrupted result or start another job.
        running.value()->disconnect(this);
        running.value()->deleteLater();
    }
    m_runningJobs.clear();
    m_running = 0;
}

void Fleet::endIfDone() {
    // std::exchange lets finished fire only once, though stop() and the last job to end may both
    // call this.
    if (m_running == 0 && (m_stopped || m_next == m_hosts.size()) && !std::exchange(m_ended, true))
        emit finished();
}
