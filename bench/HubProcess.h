#pragma once

#include "FreePorts.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// ostrel-hub run as a process of its own for the benchmarks: started with the amplifiers and options given, its log
// kept in a file, ended by SIGTERM as a service manager would. Reads the kernel's figures for it from /proc.
class HubProcess {
public:
    HubProcess(QString program, QString logFile);
    ~HubProcess();
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    // Starts the hub serving amplifier k on frontBase + k - 1 of 127.0.0.1; false with the reason in problem(). A hub
    // given neither --state-dir nor --no-state keeps its state in a temporary folder of its own, removed with this
    // object, rather than in the user's.
    bool start(const QStringList& arguments);
    // SIGTERM, then waits for the end; false when it did not end with status 0 within 10 s.
    bool stop();
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    const QString& problem() const { return m_problem; }
    QString commandLine() const;

private:
    QString m_program;
    QString m_logFile;
    QStringList m_arguments;
    QProcess m_process;
    QString m_problem;
    QTemporaryDir m_stateDir;
};

// The kernel's figures of another process, by its id.
namespace otherprocess {

long long peakResidentKiB(qint64 pid); // VmHWM, 0 when it cannot be read
long long residentKiB(qint64 pid);     // VmRSS now, 0 when it cannot be read
double cpuSeconds(qint64 pid);         // user and system time so far, -1 when it cannot be read

} // namespace otherprocess
