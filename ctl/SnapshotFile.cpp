/*
 * Reads a snapshot with the capped input reader, then parses the bytes, naming the file by its
 * escaped path in any error.
 */
#include "SnapshotFile.h"

#include "InputFile.h"
#include "QuotedText.h"

std::optional<Snapshot> readSnapshot(const QString& path, QString& error) {
    const std::optional<QByteArray> bytes =
        readInputFile(path, maxSnapshotBytes, QStringLiteral("the snapshot"), error);
    if (!bytes)
        return std::nullopt;
    return snapshotFromBytes(*bytes, escaped(path), error);
}
