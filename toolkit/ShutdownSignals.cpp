/*
 * Blocks SIGINT and SIGTERM and reads them from a signalfd, which a socket notifier watches on the
 * event thread; each signal read becomes one received() with its name.
 */
#include "ShutdownSignals.h"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

ShutdownSignals::ShutdownSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // If blocking fails, m_fd stays -1 and watch() reports false.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    m_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0)
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr); // then the signals keep ending the process the usual way
}

bool ShutdownSignals::watch() {
    if (m_fd < 0)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ShutdownSignals::readSignal);
    return true;
}

ShutdownSignals::~ShutdownSignals() {
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void ShutdownSignals::readSignal() {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the loop drains every queued signal and stops once a read
    // finds nothing left.
    while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info))
        emit received(info.ssi_signo == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
}
