#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The most that ostrel-ctl reads of each kind of file. Anything larger is no such file, and reading it to its end
// would take memory and time without end (a device such as /dev/zero never ends at all).
inline constexpr qint64 maxHostsFileBytes = 1024 * 1024; // 1 MiB: tens of thousands of HOST lines
inline constexpr qint64 maxSnapshotBytes = 1024 * 1024;  // 1 MiB: an amplifier takes under 1 KiB of a snapshot

// A whole file read to the end of the stream, so that pipes, /dev/stdin and <(...) give all they hold; "-" is
// standard input. Nothing, with `error` set, when it cannot be read or holds more than `maxBytes`: `what` names the
// file in the message ("the hosts file", "the snapshot").
std::optional<QByteArray> readInputFile(const QString& path, qint64 maxBytes, const QString& what, QString& error);

// "16 KiB", "1 MiB": a cap as the messages and the documentation name it.
QString byteSizeText(qint64 bytes);
