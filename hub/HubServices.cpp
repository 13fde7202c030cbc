/*
 * Builds the list of services that the hub announces on the local network. The browser page comes
 * first, but only when it has a URL. Then, when the amplifier front listens off loopback, there is
 * one entry per served amplifier, with its name, its address and the page URL as TXT records.
 */
#include "HubServices.h"

#include "DiscoveryNames.h"
#include "HubCore.h"
#include "ProtocolFront.h"

namespace {

// One TXT record as "key=value", with the value encoded in UTF-8.
QByteArray record(const char* key, const QString& value) {
    return QByteArray(key) + '=' + value.toUtf8();
}

} // namespace

QList<AnnouncedService> hubServices(const HubCore& core, const ProtocolFront& front,
                                    const HubAnnouncement& announcement) {
    using namespace DiscoveryNames;
    QList<AnnouncedService> services;
    // An empty page URL means the page is not announced. The amplifier entries then also go
    // without their page record.
    if (!announcement.pageUrl.isEmpty()) {
        services << AnnouncedService{
            hubServiceName(announcement.host),
            pageType,
            announcement.pagePort,
            {record(pathKey, QStringLiteral("/")), record(hubKey, QStringLiteral(OSTREL_VERSION))}};
    }
    if (!announcement.amplifiers)
        return services;
    for (int index = 0; index < core.amplifierCount(); ++index) {
        const quint16 port = front.port(index);
        // Amplifiers that were removed, and those whose front reports port 0, are skipped. The
        // others keep their index order.
        if (core.removed(index) || port == 0)
            continue;
        const AmplifierAddress& address = core.address(index);
        AnnouncedService service{amplifierServiceName(address.name, announcement.host),
                                 amplifierType,
                                 port,
                                 {record(amplifierKey, address.name), record(addressKey, endpointOf(address))}};
        if (!announcement.pageUrl.isEmpty())
            service.txt << record(pageKey, announcement.pageUrl);
        services << service;
    }
    return services;
}
