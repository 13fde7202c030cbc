#pragma once

#include "UpdateState.h"

#include <QByteArray>

// An update goes to the amplifier as 26-byte frames back to back in the TCP stream, with no prefix, separator or
// checksum: first the header frame, then one frame per record row in file order.
inline constexpr int frameLength = 26;
// Count byte, address high, address low and record type precede the data bytes of a record frame.
inline constexpr int recordPrefixLength = 4;
inline constexpr int maxFrameDataBytes = frameLength - recordPrefixLength;

// The header frame: the 26 characters of the stored header, each one byte.
QByteArray headerFrame(const QByteArray& header);

// Everything one transfer sends, or the line of the update file (line 1 being the header) whose row cannot be sent
// exactly as the file held it; then no bytes at all. The frame of a record row holds its first c + 4 cells (column 1,
// the count byte c, first) as bytes, then spaces to 26 bytes; a row has no frame when c is outside 0 to 22 or a
// placed cell outside 0 to 255.
struct UpdateFrames {
    QByteArray bytes;
    int unsendableLine = 0;
};
UpdateFrames buildUpdateFrames(const UpdateState& state);
