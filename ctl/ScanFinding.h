#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// What one address and port turned out to be.
enum class ScanVerdict {
    Amplifier,    // it answered "dump" with a settings reply
    Busy,         // it accepted the connection and closed it at once, as an amplifier held by another client does
    NotAmplifier, // the port is open, but no settings reply came within the timeout
    Closed,       // refused, unreachable or silent: nothing listens there
    NoDescriptor, // this process had no descriptor left to try it: a local shortage, nothing about the host
    Hub,          // a hub's page, announced on the local network (scan --mdns); not tried
};

struct ScanFinding {
    QHostAddress address;
    quint16 port = 0;
    ScanVerdict verdict = ScanVerdict::Closed;
    double replyMs = 0;  // Amplifier: from "dump" sent to the whole reply received
    QByteArray settings; // Amplifier: the 28 characters of the settings string
    QString detail;      // Busy, NotAmplifier: what was seen; Hub: the page's address
    QString announced;   // scan --mdns: the name it is announced under ("stage-left on rack-3")
};
