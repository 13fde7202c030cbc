#pragma once

#include "UpdateState.h"

#include <QByteArray>
#include <QIODevice>
#include <optional>

// Of each line of an update file only this many bytes are kept; the rest is skipped unread into memory.
inline constexpr qsizetype maxKeptLineLength = 1024;

// The most of an update file that is read. 8192 record lines of 26 bytes, the most an update holds, take under
// 0.5 MiB, and the verdict on any larger file is decided well before this: a line longer than maxKeptLineLength
// fails, and so does line 8194. So the cap never changes a verdict; it ends the reading of a file without end
// (/dev/zero, a pipe that never closes) or of a 100 MB line, which would otherwise take time without end.
inline constexpr qint64 maxUpdateFileBytes = 4 * 1024 * 1024;

// What reading an update file came to.
struct ImportResult {
    enum Outcome {
        Imported,      // header and every record line accepted
        NotValid,      // line 1 is not a 26-character header starting with "Vaq"
        NotGood,       // a record line that does not start with ":", an empty one included
        ChecksumError, // a record line whose checksum does not match; checksumNumber tells the expected one
        RunTimeError   // the file could not be opened or read, or a value went beyond what the update holds
    };

    Outcome outcome = Imported;
    // Line 1 as read (at most maxKeptLineLength bytes), whenever one could be read, also when it is then rejected.
    std::optional<QByteArray> firstLine;
    // The file holds more than maxUpdateFileBytes: reading stopped there, with the verdict already decided.
    bool tooLarge = false;
    // 256 minus the running sum of the failing line: the checksum it should have carried (256 for 00).
    int checksumNumber = 0;
};

// Reads an update file into `state`: a 26-character header line, then record lines of ":", record bytes as pairs
// of hexadecimal digits and a checksum pair. Opens `file` for reading unless it is open already. The import starts
// from an all-zero table with updateLineCount 1, stores each record byte as it is read (before the checksum of its
// line is known) and counts a line only once its checksum matched; on failure the state keeps what was written up
// to that point. updateFileName is left to the caller.
ImportResult readUpdateFile(QIODevice& file, UpdateState& state);
