#pragma once

#include <QString>
#include <optional>

struct OpenFileRequest {
    QString filter;        // e.g. "Kavri update files (*.kvx)"
    QString defaultSuffix; // without the dot
    QString initialFolder;
};

// A modal chooser for one existing file. Returns the chosen path, or nothing when the operator cancels.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual std::optional<QString> chooseExistingFile(const OpenFileRequest& request) = 0;
};
