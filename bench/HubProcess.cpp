/*
 * Starts the hub program as a child process, with standard output and errors in one log file. It
 * stops the hub by SIGTERM and treats anything but a clean zero exit within 10 s as a problem,
 * whose text is kept for the caller. Unless the arguments already name a state folder or turn
 * state off, a temporary folder is added. The otherprocess functions read another process's memory
 * and CPU time from /proc.
 */
#include "HubProcess.h"

#include <QFile>

#include <unistd.h>

HubProcess::HubProcess(QString program, QString logFile)
    : m_program(std::move(program))
    , m_logFile(std::move(logFile)) {}

HubProcess::~HubProcess() {
    if (running()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool HubProcess::start(const QStringList& arguments) {
    m_arguments = arguments;
    // The added folder is kept in m_arguments, so commandLine() shows the command as actually run.
    if (!arguments.contains(QStringLiteral("--state-dir")) && !arguments.contains(QStringLiteral("--no-state"))) {
        if (!m_stateDir.isValid()) {
            m_problem = QStringLiteral("no temporary folder for the hub's state: %1").arg(m_stateDir.errorString());
            return false;
        }
        m_arguments << QStringLiteral("--state-dir") << m_stateDir.path();
    }
    // Standard output truncates the log, then standard error appends to the same file, so both
    // streams end up in it.
    m_process.setStandardOutputFile(m_logFile);
    m_process.setStandardErrorFile(m_logFile, QIODevice::Append);
    m_process.start(m_program, m_arguments);
    if (!m_process.waitForStarted(5000)) {
        m_problem = QStringLiteral("%1 did not start: %2").arg(m_program, m_process.errorString());
        return false;
    }
    return true;
}

bool HubProcess::stop() {
    // A hub that is not running counts as a failed stop, and m_problem keeps its earlier text.
    if (!running())
        return false;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_problem = QStringLiteral("the hub did not end within 10 s of SIGTERM");
        return false;
    }
    // A crash and a nonzero exit code both count as failure.
    if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
        m_problem = QStringLiteral("the hub ended with status %1 on SIGTERM").arg(m_process.exitCode());
        return false;
    }
    return true;
}

QString HubProcess::commandLine() const {
    return (QStringList{m_program} + m_arguments).join(QLatin1Char(' '));
}

namespace otherprocess {

namespace {

// A "Vm...:" line of the process's status, in KiB.
long long statusKiB(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

long long peakResidentKiB(qint64 pid) {
    return statusKiB(pid, "VmHWM:");
}

long long residentKiB(qint64 pid) {
    return statusKiB(pid, "VmRSS:");
}

double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold blanks; the fields after it are numbered from 3 (the state).
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong()); // utime, stime
    // Ticks are divided by the clock-tick rate: 250 ticks at 100 per second is 2.5 s.
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

} // namespace otherprocess
