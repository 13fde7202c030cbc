#pragma once

#include "HostAddress.h"
#include "HostJob.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>

// Runs one job per amplifier, at most `jobs` at once, and keeps their results in the order the hosts were given.
// A job that fails only ends itself; the others go on.
class Fleet : public QObject {
    Q_OBJECT
public:
    using JobMaker = std::function<std::unique_ptr<HostJob>(const HostAddress& host)>;

    Fleet(QList<HostAddress> hosts, int jobs, JobMaker makeJob, QObject* parent = nullptr);

    void start();
    const QList<HostResult>& results() const { return m_results; }

signals:
    void finished();

private:
    void startNext();

    QList<HostAddress> m_hosts;
    int m_jobs;
    JobMaker m_makeJob;
    QList<HostResult> m_results;
    qsizetype m_next = 0;
    int m_running = 0;
};
