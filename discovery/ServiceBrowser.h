#pragma once

#include "AvahiQtPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

// One service found on the network and resolved to an address.
struct FoundService {
    QString name;
    QByteArray type;
    QString host; // the host name it is announced on ("rack-3.local")
    QHostAddress address;
    quint16 port = 0;
    QMap<QByteArray, QByteArray> txt; // key -> value; a key without "=" has an empty value
};

// Looks for the services of the given types through the system's Avahi daemon, resolves each, and says finished()
// once the daemon has told everything it knows and each one found is resolved, or the wait is over.
class ServiceBrowser : public QObject {
    Q_OBJECT
public:
    ServiceBrowser(QList<QByteArray> types, int waitMs, QObject* parent = nullptr);
    ~ServiceBrowser() override;

    // false, with why in `error`, when the daemon cannot be reached; finished() follows otherwise.
    bool start(QString& error);
    // Each service once per address it resolved to, in the order found.
    const QList<FoundService>& found() const { return m_found; }

signals:
    void finished();

private:
    static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags flags, void* self);
    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags flags, void* self);
    void checkDone();
    void finish();

    QList<QByteArray> m_types;
    AvahiQtPoll m_poll;
    AvahiClient* m_client = nullptr; // Avahi's, freed here with its browsers
    QList<AvahiServiceBrowser*> m_browsers;
    int m_browsersDone = 0;
    int m_resolving = 0;
    QTimer m_wait;
    bool m_finished = false;
    QList<FoundService> m_found;
};
