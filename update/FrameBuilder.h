#pragma once

#include "UpdateState.h"

#include <QByteArray>
#include <optional>
#include <span>

// An update goes to the amplifier as 26-byte frames back to back in the TCP stream, with no prefix, separator or
// checksum: first the header frame, then one frame per record row in file order.
inline constexpr int frameLength = 26;
// Count byte, address high, address low and record type precede the data bytes of a record frame.
inline constexpr int recordPrefixLength = 4;
inline constexpr int maxFrameDataBytes = frameLength - recordPrefixLength;

// The header frame: the 26 characters of the stored header, each one byte.
QByteArray headerFrame(const QByteArray& header);

// The frame of one record row from its cells (column 1, the count byte c, first): the first c + 4 cells as bytes,
// then spaces to 26 bytes. Nothing when the row has no such frame: c outside 0 to 22 or a placed cell outside 0 to
// 255.
std::optional<QByteArray> recordFrame(std::span<const qint16> cells);

// Everything one transfer sends, or the line of the update file (line 1 being the header) whose row cannot be sent
// exactly as the file held it; then no bytes at all.
struct UpdateFrames {
    QByteArray bytes;
    int unsendableLine = 0;
};
UpdateFrames buildUpdateFrames(const UpdateState& state);
