/*
 * Publishes a list of services through an Avahi client running on m_poll and follows the daemon's
 * state changes. Avahi's C callbacks reach clientState() and groupState() through static
 * trampolines; a running client triggers publish(), which refills one entry group under the names
 * in m_names, and an established group copies those names into m_announced. Collisions rename
 * services, and a daemon that disconnects is dropped and reconnected on a later event-loop turn.
 */
#include "ServiceAnnouncer.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QSysInfo>
#include <QTimer>

namespace {

// Avahi's alternative for a name taken elsewhere: "NAME #2", then "NAME #3" ...
QString alternativeName(const QString& name) {
    // The returned C string is allocated by Avahi, so it is copied into a QString before
    // avahi_free().
    char* alternative = avahi_alternative_service_name(name.toUtf8().constData());
    const QString text = QString::fromUtf8(alternative);
    avahi_free(alternative);
    return text;
}

QString avahiError(int error) {
    return QString::fromUtf8(avahi_strerror(error));
}

} // namespace

ServiceAnnouncer::ServiceAnnouncer(QObject* parent)
    : QObject(parent) {}

ServiceAnnouncer::~ServiceAnnouncer() {
    dropClient();
}

void ServiceAnnouncer::start() {
    connectClient();
}

void ServiceAnnouncer::connectClient() {
    int error = 0;
    // Without NO_FAIL a daemon not running yet would be an error; with it the client waits for the daemon.
    AvahiClient* client =
        avahi_client_new(m_poll.poll(), AVAHI_CLIENT_NO_FAIL, &ServiceAnnouncer::clientChanged, this, &error);
    // Nothing retries on this path; only a daemon disconnect leads to a reconnect.
    if (!client) {
        emit problem(QStringLiteral("discovery: cannot reach the Avahi daemon (%1); the hub is not announced")
                         .arg(avahiError(error)));
        return;
    }
    m_client = client;
}

void ServiceAnnouncer::dropClient() {
    // Freeing the client frees its entry group.
    m_group = nullptr;
    if (m_client)
        avahi_client_free(std::exchange(m_client, nullptr));
    // m_names keeps any collision renames, so a reconnect announces under them again.
    m_announced.clear();
}

QString ServiceAnnouncer::hostName() const {
    if (m_client && avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING) {
        if (const char* name = avahi_client_get_host_name(m_client))
            return QString::fromUtf8(name);
    }
    return QSysInfo::machineHostName();
}

QString ServiceAnnouncer::hostDomainName() const {
    if (m_client && avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING) {
        if (const char* name = avahi_client_get_host_name_fqdn(m_client))
            return QString::fromUtf8(name);
    }
    // Without the daemon, the .local domain of mDNS is assumed.
    return QSysInfo::machineHostName() + QStringLiteral(".local");
}

void ServiceAnnouncer::announce(const QList<AnnouncedService>& services) {
    // An unchanged list keeps the current registration and any names that collisions forced.
    if (services == m_services)
        return;
    m_services = services;
    // Names start again from the requested ones, dropping earlier alternatives.
    m_names.clear();
    for (const AnnouncedService& service : services)
        m_names << service.name;
    // Does nothing until the client runs; the RUNNING state publishes then.
    publish();
}

void ServiceAnnouncer::clientChanged(AvahiClient* client, AvahiClientState state, void* self) {
    // self is the this passed to avahi_client_new().
    static_cast<ServiceAnnouncer*>(self)->clientState(client, state);
}

void ServiceAnnouncer::groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    static_cast<ServiceAnnouncer*>(self)->groupState(group, state);
}

void ServiceAnnouncer::clientState(AvahiClient* client, AvahiClientState state) {
    // The first call may come from within avahi_client_new(), before it has returned the client.
    m_client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // Cleared so that a later outage is reported again.
        m_waitingToldOnce = false;
        emit notice(QStringLiteral("discovery: the Avahi daemon announces this machine as %1").arg(hostName()));
        emit running();
        // Services given to announce() before the daemon answered go out now.
        publish();
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host's own name is being settled: the services follow once it is.
        if (m_group)
            avahi_entry_group_reset(m_group);
        m_announced.clear();
        break;
    case AVAHI_CLIENT_CONNECTING:
        // The exchange makes this message appear once per wait, not on every CONNECTING report.
        if (!std::exchange(m_waitingToldOnce, true))
            emit problem(QStringLiteral("discovery: the Avahi daemon is not running; the hub announces itself once it "
                                        "starts"));
        break;
    case AVAHI_CLIENT_FAILURE:
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            emit problem(QStringLiteral("discovery: the Avahi daemon went away; the hub announces itself again once it "
                                        "is back"));
            // Not from within the client's own call: it is freed once that call has returned.
            QTimer::singleShot(0, this, [this] {
                dropClient();
                // Set before reconnecting so the CONNECTING that follows does not repeat what was
                // just said.
                m_waitingToldOnce = true;
                connectClient();
            });
        } else {
            // Any other failure is only reported; the client is kept and nothing reconnects.
            emit problem(QStringLiteral("discovery: Avahi failed (%1); the hub is not announced")
                             .arg(avahiError(avahi_client_errno(client))));
        }
        break;
    }
}

void ServiceAnnouncer::publish() {
    if (!m_client || avahi_client_get_state(m_client) != AVAHI_CLIENT_S_RUNNING)
        return;
    // The group is made once per client and reused, being reset on each publish.
    if (!m_group) {
        m_group = avahi_entry_group_new(m_client, &ServiceAnnouncer::groupChanged, this);
        if (!m_group) {
            emit problem(QStringLiteral("discovery: Avahi refused a group of services (%1); the hub is not announced")
                             .arg(avahiError(avahi_client_errno(m_client))));
            return;
        }
    }
    // Every publish withdraws all entries and adds the whole list again, so m_announced stays
    // empty until ESTABLISHED.
    avahi_entry_group_reset(m_group);
    m_announced.clear();
    // An empty list leaves the group reset and uncommitted, announcing nothing.
    if (m_services.isEmpty())
        return;
    for (qsizetype i = 0; i < m_services.size(); ++i) {
        const AnnouncedService& service = m_services.at(i);
        AvahiStringList* txt = nullptr;
        // avahi_string_list_add() puts each string in front: added last to first, they read in order.
        for (auto record = service.txt.crbegin(); record != service.txt.crend(); ++record)
            txt = avahi_string_list_add(txt, record->constData());
        // Starting at COLLISION makes the loop run at least once.
        int result = AVAHI_ERR_COLLISION;
        // A name this daemon already holds for another service is changed here at once.
        for (int attempt = 0; attempt < 100 && result == AVAHI_ERR_COLLISION; ++attempt) {
            result = avahi_entry_group_add_service_strlst(
                m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_names.at(i).toUtf8().constData(),
                service.type.constData(), nullptr, nullptr, service.port, txt);
            if (result == AVAHI_ERR_COLLISION)
                m_names[i] = alternativeName(m_names.at(i));
        }
        // Freed after the attempts for this service, whatever their outcome.
        avahi_string_list_free(txt);
        // A refused service is only reported; the others are still added and the group committed.
        if (result < 0)
            emit problem(QStringLiteral("discovery: %1 (%2) not announced: %3")
                             .arg(m_names.at(i), QString::fromLatin1(service.type), avahiError(result)));
    }
    if (const int result = avahi_entry_group_commit(m_group); result < 0)
        emit problem(QStringLiteral("discovery: the services are not announced: %1").arg(avahiError(result)));
}

void ServiceAnnouncer::renameAll() {
    for (QString& name : m_names) {
        const QString before = name;
        name = alternativeName(name);
        emit notice(
            QStringLiteral("discovery: the name \"%1\" is taken on the network; announcing \"%2\"").arg(before, name));
    }
}

void ServiceAnnouncer::groupState(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    // Set here too, since the first state may arrive before avahi_entry_group_new() has returned.
    m_group = group;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        // A copy, so m_announced holds only names that Avahi has confirmed.
        m_announced = m_names;
        emit notice(QStringLiteral("discovery: announced %1").arg(m_announced.join(QStringLiteral(", "))));
        emit established();
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host holds one of the names; Avahi does not say which, so each takes its alternative.
        renameAll();
        // Republishing waits for the event loop, so it runs after this group callback has
        // returned.
        QTimer::singleShot(0, this, &ServiceAnnouncer::publish);
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        // Reported only; the group is kept and nothing retries.
        emit problem(QStringLiteral("discovery: the services are not announced: %1")
                         .arg(avahiError(avahi_client_errno(avahi_entry_group_get_client(group)))));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}
