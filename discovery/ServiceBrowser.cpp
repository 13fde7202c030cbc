/*
 * Finds services of the configured types through the Avahi daemon, resolves each announcement, and
 * collects the results until the search is over. start() opens a client on the Qt-driven poll and
 * one browser per type, then starts the wait timer. browsed() starts a resolver for each new
 * service and counts browsers that have reported, and resolved() records a deduplicated
 * FoundService and frees its resolver. Both callbacks call checkDone(), which queues finish() once
 * every browser has reported and no resolver is pending. finish() also runs when the timer fires,
 * and m_finished makes it emit finished() only once.
 */
#include "ServiceBrowser.h"

#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <net/if.h>

ServiceBrowser::ServiceBrowser(QList<QByteArray> types, int waitMs, QObject* parent)
    : QObject(parent)
    , m_types(std::move(types)) {
    // The wait caps the whole search, so finished() still arrives if a browser never reports "all
    // for now".
    m_wait.setSingleShot(true);
    m_wait.setInterval(waitMs);
    connect(&m_wait, &QTimer::timeout, this, &ServiceBrowser::finish);
}

ServiceBrowser::~ServiceBrowser() {
    // Freeing the client frees its browsers and resolvers.
    if (m_client)
        avahi_client_free(m_client);
}

bool ServiceBrowser::start(QString& error) {
    int code = 0;
    m_client = avahi_client_new(m_poll.poll(), AvahiClientFlags(0), nullptr, this, &code);
    if (!m_client) {
        error = QStringLiteral("cannot reach the Avahi daemon: %1").arg(QString::fromUtf8(avahi_strerror(code)));
        return false;
    }
    for (const QByteArray& type : m_types) {
        AvahiServiceBrowser* browser =
            avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.constData(), nullptr,
                                      AvahiLookupFlags(0), &ServiceBrowser::browsed, this);
        if (!browser) {
            error =
                QStringLiteral("Avahi cannot look for %1: %2")
                    .arg(QString::fromLatin1(type), QString::fromUtf8(avahi_strerror(avahi_client_errno(m_client))));
            return false;
        }
        m_browsers << browser;
    }
    // The timer starts only after every browser exists; on an early failure no finish() is ever
    // scheduled.
    m_wait.start();
    return true;
}

void ServiceBrowser::browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                             AvahiLookupResultFlags, void* self) {
    auto* that = static_cast<ServiceBrowser*>(self);
    // After finish(), new announcements start no resolvers, so found() stays as it was when
    // finished() was emitted.
    if (that->m_finished)
        return;
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // A resolver is counted only if it was created, because resolved() frees it and decrements
        // the count exactly once.
        if (avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type,
                                       domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &ServiceBrowser::resolved,
                                       that))
            ++that->m_resolving;
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    // A failing browser counts as done, so one broken type does not hold the finish until the
    // timeout.
    case AVAHI_BROWSER_FAILURE:
        ++that->m_browsersDone;
        that->checkDone();
        break;
    // Removals are ignored, so a service that vanished after being resolved stays in the list.
    case AVAHI_BROWSER_REMOVE:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

void ServiceBrowser::resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                              AvahiResolverEvent event, const char* name, const char* type, const char*,
                              const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                              AvahiLookupResultFlags, void* self) {
    auto* that = static_cast<ServiceBrowser*>(self);
    if (event == AVAHI_RESOLVER_FOUND && address) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        FoundService found{QString::fromUtf8(name),
                           QByteArray(type),
                           QString::fromUtf8(host),
                           QHostAddress(QString::fromLatin1(text)),
                           port,
                           {}};
        // A link-local IPv6 address is reachable only through the interface it was found on.
        char interfaceName[IF_NAMESIZE] = {};
        if (found.address.protocol() == QAbstractSocket::IPv6Protocol && found.address.isLinkLocal() &&
            if_indextoname(unsigned(interface), interfaceName))
            found.address.setScopeId(QString::fromLatin1(interfaceName));
        for (AvahiStringList* record = txt; record; record = avahi_string_list_get_next(record)) {
            char* key = nullptr;
            char* value = nullptr;
            // A record without "=" gives a null value, which is stored as an empty QByteArray.
            if (avahi_string_list_get_pair(record, &key, &value, nullptr) == 0) {
                found.txt.insert(QByteArray(key), value ? QByteArray(value) : QByteArray());
                avahi_free(key);
                avahi_free(value);
            }
        }
        // Host and TXT are not compared, so one service reached over IPv4 and IPv6 gives two
        // entries.
        const bool seen = std::any_of(that->m_found.cbegin(), that->m_found.cend(), [&found](const FoundService& s) {
            return s.name == found.name && s.type == found.type && s.address == found.address && s.port == found.port;
        });
        if (!seen && !that->m_finished)
            that->m_found << found;
    }
    avahi_service_resolver_free(resolver);
    --that->m_resolving;
    that->checkDone();
}

void ServiceBrowser::checkDone() {
    // For example, with two types both reported and one resolver still pending, this waits for
    // that resolver. The finish is queued so that it runs from the event loop rather than inside
    // an Avahi callback.
    if (m_browsersDone >= m_browsers.size() && m_resolving == 0)
        QTimer::singleShot(0, this, &ServiceBrowser::finish);
}

void ServiceBrowser::finish() {
    // Several queued calls, or a timeout after them, can arrive; the first one sets the flag, and
    // the rest return here.
    if (std::exchange(m_finished, true))
        return;
    m_wait.stop();
    emit finished();
}
