#pragma once

#include "AvahiQtPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// One service to announce: its instance name as it should read, its type, port and TXT records ("key=value").
struct AnnouncedService {
    QString name;
    QByteArray type;
    quint16 port = 0;
    QList<QByteArray> txt;

    bool operator==(const AnnouncedService&) const = default;
};

// Announces services on the local network through the system's Avahi daemon, on the Qt event loop. A daemon that is
// not running is waited for (the services appear once it starts), and one that stops and starts again is followed.
// A name that another host already uses is replaced by Avahi's alternative ("NAME #2"), as often as needed.
class ServiceAnnouncer : public QObject {
    Q_OBJECT
public:
    explicit ServiceAnnouncer(QObject* parent = nullptr);
    ~ServiceAnnouncer() override;

    // Connects to the daemon; what follows is told through notice() and problem().
    void start();
    // Replaces what is announced by these services (none: announces nothing).
    void announce(const QList<AnnouncedService>& services);
    // The host name the daemon announces this machine under, or the machine's own before the daemon answered.
    QString hostName() const;
    // The same with its domain ("rack-3.local"), as a URL names the host.
    QString hostDomainName() const;
    // The names announced, after any change a collision forced; empty until the daemon has taken them.
    const QStringList& announcedNames() const { return m_announced; }

signals:
    // A line for the log: the daemon reached, services announced, a name changed.
    void notice(const QString& text);
    // A line for the log that a person should read: no daemon, a refused service.
    void problem(const QString& text);
    // The daemon answers: its host name is known from now on.
    void running();
    // Every service is announced under announcedNames().
    void established();

private:
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self);
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    void connectClient();
    void clientState(AvahiClient* client, AvahiClientState state);
    void groupState(AvahiEntryGroup* group, AvahiEntryGroupState state);
    // Registers every service under its current name; names that collide locally are changed and tried again.
    void publish();
    void renameAll();
    void dropClient();

    AvahiQtPoll m_poll;
    AvahiClient* m_client = nullptr;    // Avahi's, freed here
    AvahiEntryGroup* m_group = nullptr; // of the client
    QList<AnnouncedService> m_services;
    QStringList m_names; // each service's name as registered now, in the order of m_services
    QStringList m_announced;
    bool m_waitingToldOnce = false;
};
