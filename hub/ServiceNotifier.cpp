#include "ServiceNotifier.h"

#ifdef OSTREL_HUB_SD_NOTIFY
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#endif

ServiceNotifier::ServiceNotifier(QObject* parent)
    : QObject(parent) {
#ifdef OSTREL_HUB_SD_NOTIFY
    // The service manager expects a sign of life within WatchdogSec=; one at half of it leaves room for a busy turn.
    uint64_t watchdogUs = 0;
    if (sd_watchdog_enabled(0, &watchdogUs) > 0) {
        const auto half =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(watchdogUs) / 2);
        m_watchdog.setInterval(std::max(half, std::chrono::milliseconds(1)));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        m_watchdog.start();
    }
#endif
}

void ServiceNotifier::ready(const QString& status) {
    send("READY=1\nSTATUS=" + status.toUtf8());
}

void ServiceNotifier::reloading() {
#ifdef OSTREL_HUB_SD_NOTIFY
    // Newer service managers take a reload's start only with the monotonic clock's time of it.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 us = qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    send("RELOADING=1\nMONOTONIC_USEC=" + QByteArray::number(us));
#endif
}

void ServiceNotifier::stopping() {
    send("STOPPING=1");
}

void ServiceNotifier::send(const QByteArray& state) {
#ifdef OSTREL_HUB_SD_NOTIFY
    // Nothing to do when it fails: a service manager that cannot be reached is not the hub's to repair.
    sd_notify(0, state.constData());
#else
    Q_UNUSED(state);
#endif
}
