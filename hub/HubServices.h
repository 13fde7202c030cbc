#pragma once

#include "ServiceAnnouncer.h"

#include <QList>
#include <QString>

class HubCore;
class ProtocolFront;

// What the hub announces on the local network.
struct HubAnnouncement {
    QString host;    // the name the network knows this machine by ("rack-3")
    QString pageUrl; // the page as a browser elsewhere opens it; empty when the page is not announced
    quint16 pagePort = 0;
    bool amplifiers = false; // the amplifier-protocol front listens off loopback
};

// The page as "Ostrel hub on HOST" (_http._tcp), and each amplifier served, not removed, as "NAME on HOST"
// (_ostrel._tcp) on its port, with its name, the address the hub reaches it at and the page in TXT records.
QList<AnnouncedService> hubServices(const HubCore& core, const ProtocolFront& front,
                                    const HubAnnouncement& announcement);
