#pragma once

#include "OscMessage.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A received datagram read as OSC: its messages in the order they came (a bundle's elements in order, nested bundles
// in place), or why it could not be read. A datagram with a broken part is refused whole, so that no half of a bundle
// is acted on.
struct OscPacket {
    QList<OscMessage> messages;
    QString error; // empty when the datagram was read

    bool ok() const { return error.isEmpty(); }
};

// Reads one datagram. Messages are decoded by the OSC library; the bundle framing around them ("#bundle", a time tag,
// then elements each led by its size) is walked here, because the library reads bundles only inside its own server.
// Time tags are not waited for: a bundle is taken as it arrives.
OscPacket decodeOscPacket(const QByteArray& datagram);

// The datagram for one message, encoded by the OSC library.
QByteArray encodeOscMessage(const OscMessage& message);
