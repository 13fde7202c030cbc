#pragma once

#include "FileChooser.h"

#include <QPointer>
#include <QWidget>

// Qt's own (non-native) file dialog, so that it looks the same everywhere and a test can drive it headless through
// QApplication::activeModalWidget(). Its object name is "dlgNames".
class QtFileChooser : public FileChooser {
public:
    explicit QtFileChooser(QWidget* parent = nullptr)
        : m_parent(parent) {}
    std::optional<QString> chooseExistingFile(const OpenFileRequest& request) override;

private:
    QPointer<QWidget> m_parent;
};
