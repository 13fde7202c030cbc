/*
 * Blocks SIGHUP for the calling thread and reads it from a non-blocking signalfd, which a
 * QSocketNotifier watches once watch() is called; each time the descriptor is readable, every
 * queued SIGHUP is drained and received() is emitted once.
 */
#include "ReloadSignal.h"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

ReloadSignal::ReloadSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0)
        m_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // Without a signalfd SIGHUP is ignored, never the end of the hub.
    if (m_fd < 0)
        std::signal(SIGHUP, SIG_IGN);
}

bool ReloadSignal::watch() {
    if (m_fd < 0)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ReloadSignal::readSignal);
    return true;
}

// The notifier goes first, so it never watches a descriptor that has already been closed.
ReloadSignal::~ReloadSignal() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void ReloadSignal::readSignal() {
    signalfd_siginfo info{};
    bool any = false;
    // Reads until the non-blocking descriptor has nothing left, so several SIGHUPs that piled up
    // between turns give a single received().
    while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info))
        any = true;
    if (any)
        emit received();
}
