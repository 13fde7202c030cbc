#pragma once

#include "FileChooser.h"

// Answers the next chooser with a path set by the test, or with Cancel when none is set.
class ScriptedFileChooser : public FileChooser {
public:
    void setNextFileName(const QString& path) { m_next = path; }
    std::optional<QString> chooseExistingFile(const OpenFileRequest& request) override {
        lastRequest = request;
        ++timesShown;
        return std::exchange(m_next, std::nullopt);
    }

    OpenFileRequest lastRequest;
    int timesShown = 0;

private:
    std::optional<QString> m_next;
};
