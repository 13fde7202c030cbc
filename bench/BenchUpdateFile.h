#pragma once

#include <QByteArray>

// The full-size update the benchmarks import and send: a header line and 8192 Intel HEX record lines (an extended
// linear address record before each 64 KiB segment, 16-byte data records, the end-of-file record last), every line
// ended by CR LF. The data bytes come from a fixed sequence, so every run uses the same file.
namespace benchupdate {

inline constexpr int recordLineCount = 8192;
inline constexpr int frameLength = 26;
// The header frame and one frame per record line.
inline constexpr int transferBytes = (recordLineCount + 1) * frameLength;

// The 26-character header line the program stores and sends.
QByteArray headerLine();
// The 8192 record lines alone: what an Intel HEX reader gets.
QByteArray recordLines();
// The header line followed by the record lines: what the program imports.
QByteArray updateFile();
// The bytes the amplifier must receive for this update, built here from the records themselves: the header, then
// each record's count, address, type and data bytes (no checksum), padded with spaces to 26 bytes.
QByteArray expectedFrames();

} // namespace benchupdate
