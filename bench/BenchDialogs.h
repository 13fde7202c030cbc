#pragma once

#include "FileChooser.h"
#include "MessageBox.h"

#include <QStringList>

// The program's two dialogs without a window: a benchmark cannot click OK, and a message means the run went wrong.
class RecordedMessages : public MessageBox {
public:
    void show(const QString& text) override { shown << text; }
    QStringList shown;
};

// Answers every chooser with the path set beforehand.
class FixedFileChooser : public FileChooser {
public:
    void setPath(const QString& path) { m_path = path; }
    std::optional<QString> chooseExistingFile(const OpenFileRequest&) override { return m_path; }

private:
    QString m_path;
};
