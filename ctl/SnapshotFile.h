#pragma once

#include "Snapshot.h"

#include <QString>
#include <optional>

// The snapshot in a file ("-": standard input), read to the end of the stream and no further than
// maxSnapshotBytes, or why it is rejected (`error`, which names the file).
std::optional<Snapshot> readSnapshot(const QString& path, QString& error);
