#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Turns SIGHUP, the service manager's "reload", into a Qt signal on the event thread, as ShutdownSignals does for
// SIGINT and SIGTERM: the signal is blocked and read from a signalfd, so it never ends the hub and no code runs in a
// signal handler. Create it before any thread starts and call watch() once the application object exists.
class ReloadSignal : public QObject {
    Q_OBJECT
public:
    ReloadSignal();
    ~ReloadSignal() override;

    // Starts delivering received(); false when SIGHUP could not be caught this way (it is then ignored).
    bool watch();

signals:
    void received();

private:
    void readSignal();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
