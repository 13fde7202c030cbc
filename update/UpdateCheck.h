#pragma once

#include "UpdateFile.h"
#include "UpdateState.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <optional>

// The verdict on an update file as the operator learns it: the window's import shows `message` in a box, the
// command-line tool prints it with the line number. Both read the file through this one function, so they agree.
struct UpdateCheck {
    ImportResult::Outcome verdict = ImportResult::Imported;
    // The message for the verdict; empty when the file was imported, and for a run-time error, which the window's
    // import ends without a message.
    QString message;
    // The line of the file the verdict is about (1 is the header line); 0 when the file was imported or could not
    // be read at all.
    int line = 0;
    // The file is larger than maxUpdateFileBytes (a run-time error): it was read no further.
    bool tooLarge = false;
    // Line 1 as read, whenever one could be read.
    std::optional<QByteArray> firstLine;
};

// Reads the file into `state` as the import does (readUpdateFile) and names the outcome.
UpdateCheck checkUpdateFile(QIODevice& file, UpdateState& state);

// The message for an update whose line `line` has no frame: the transfer refuses the whole update for it.
QString unsendableLineMessage(int line);
