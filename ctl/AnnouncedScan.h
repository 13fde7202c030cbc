#pragma once

#include "ScanFinding.h"
#include "ScanTargets.h"
#include "ServiceBrowser.h"

#include <QList>
#include <QString>

#include <map>

// What scan --mdns tries and lists: the amplifiers the hubs announce (tried like any address of a range, so that
// they are listed the same way, busy or not) and the hubs' pages (listed as they are announced, not tried).
struct AnnouncedScan {
    ScanTargets targets;              // each announced amplifier's address and port, once
    QList<ScanFinding> hubs;          // a hub's page each
    std::map<QString, QString> names; // what each HOST (hostText()) was announced as

    // The findings of the tries with the names they were announced under, and the hubs with them.
    QList<ScanFinding> named(QList<ScanFinding> findings) const;
};

// From the services found: those of an amplifier (_ostrel._tcp) and the pages that say they are a hub's.
AnnouncedScan announcedScan(const QList<FoundService>& found);
