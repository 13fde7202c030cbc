#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What every state file holds around its content: a JSON object with "format" (which kind of file it is) and
// "version" (of that format). A file of a newer version was written by a newer hub: this one cannot know what it
// means and takes none of it.
struct StateFileFormat {
    QString name;                      // "ostrel-hub-settings"
    int version = 1;                   // the newest this hub writes and reads
    qint64 maxBytes = 4 * 1024 * 1024; // a larger file is no such file
};

// The file's bytes as JSON with the format's name and version added.
QByteArray stateFileBytes(const StateFileFormat& format, QJsonObject content);

// The object of a state file, checked for its format and version, or nothing with why in `error`; `version` is the
// version the file carries (1 .. format.version). Nothing else of the content is checked here.
std::optional<QJsonObject> readStateFileBytes(const QByteArray& bytes, const StateFileFormat& format, int& version,
                                              QString& error);
