#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Turns SIGINT and SIGTERM into a Qt signal on the event thread. The two signals are blocked and read from a
// signalfd, so no code runs inside a signal handler. Create it before any thread starts, as threads inherit the
// block, and call watch() once the application object exists.
class ShutdownSignals : public QObject {
    Q_OBJECT
public:
    ShutdownSignals();
    ~ShutdownSignals() override;

    // Starts delivering received(); false when the signals could not be caught this way.
    bool watch();

signals:
    void received(const QString& name); // "SIGINT" or "SIGTERM"

private:
    void readSignal();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
