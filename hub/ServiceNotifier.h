#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Tells the service manager how the hub is, for a unit of Type=notify: ready once every front listens, reloading
// while a SIGHUP is taken, stopping, and alive through its watchdog. The watchdog's timer runs on the hub's event loop,
// so a loop that stalls stops answering and the service manager restarts the hub. Outside such a unit (no
// NOTIFY_SOCKET), or in a build without libsystemd, every call does nothing.
class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotifier(QObject* parent = nullptr);

    // Every front listens; `status` says in a few words what the hub serves.
    void ready(const QString& status);
    void reloading();
    void stopping();

private:
    void send(const QByteArray& state);

    QTimer m_watchdog;
};
