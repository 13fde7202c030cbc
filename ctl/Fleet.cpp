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
        QTimer::singleShot(0, this, &Fleet::finished);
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
    connect(job, &HostJob::finished, this, [this, job, index] {
        m_results[index] = job->result();
        job->deleteLater();
        --m_running;
        if (m_next < m_hosts.size())
            startNext();
        else if (m_running == 0)
            emit finished();
    });
    job->start();
}
