/*
 * Sorts the services the browser found into the amplifiers to try and the hub pages to list.
 * announcedScan builds the AnnouncedScan once, and named later puts the announced names onto the
 * findings of the tries and adds the hubs after them.
 */
#include "AnnouncedScan.h"

#include "DiscoveryNames.h"

#include <algorithm>

AnnouncedScan announcedScan(const QList<FoundService>& found) {
    AnnouncedScan scan;
    for (const FoundService& service : found) {
        const std::pair<QHostAddress, quint16> endpoint{service.address, service.port};
        if (service.type == DiscoveryNames::amplifierType) {
            // emplace keeps the first name for a HOST text, and the endpoint is pushed only when
            // the name is new, so an amplifier announced twice is tried once.
            if (scan.names.emplace(hostText(service.address, service.port), service.name).second)
                scan.targets.endpoints.push_back(endpoint);
        } else if (service.type == DiscoveryNames::pageType && service.txt.contains(DiscoveryNames::hubKey)) {
            ScanFinding hub;
            hub.address = service.address;
            hub.port = service.port;
            hub.verdict = ScanVerdict::Hub;
            const QString path = QString::fromUtf8(service.txt.value(DiscoveryNames::pathKey, "/"));
            hub.detail = QStringLiteral("http://%1:%2%3").arg(service.host).arg(service.port).arg(path);
            hub.announced = service.name;
            scan.hubs << hub;
        }
    }
    // Orders the endpoints by address, then by port on the same address.
    std::sort(scan.targets.endpoints.begin(), scan.targets.endpoints.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? addressBefore(a.first, b.first) : a.second < b.second;
    });
    return scan;
}

QList<ScanFinding> AnnouncedScan::named(QList<ScanFinding> findings) const {
    for (ScanFinding& finding : findings) {
        if (const auto name = names.find(hostText(finding.address, finding.port)); name != names.end())
            finding.announced = name->second;
    }
    // The hubs come after every tried finding, in the order they were found.
    return findings + hubs;
}
