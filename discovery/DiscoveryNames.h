#pragma once

#include <QByteArray>
#include <QString>

// The names a hub announces itself under and ostrel-ctl looks for, written once for both.
namespace DiscoveryNames {

// An amplifier as a hub serves it, on the amplifier's own protocol.
inline constexpr char amplifierType[] = "_ostrel._tcp";
// The hub's page.
inline constexpr char pageType[] = "_http._tcp";

// TXT keys: of an amplifier, its name, the address the hub reaches it at and the page that shows it; of the page,
// the key that marks it as a hub's (its value the hub's version) and the path.
inline constexpr char amplifierKey[] = "amplifier";
inline constexpr char addressKey[] = "address";
inline constexpr char pageKey[] = "page";
inline constexpr char hubKey[] = "ostrel-hub";
inline constexpr char pathKey[] = "path";

// "Ostrel hub on rack-3", "stage-left on rack-3".
inline QString hubServiceName(const QString& host) {
    return QStringLiteral("Ostrel hub on %1").arg(host);
}
inline QString amplifierServiceName(const QString& amplifier, const QString& host) {
    return QStringLiteral("%1 on %2").arg(amplifier, host);
}

} // namespace DiscoveryNames
