#pragma once

#include "MessageBox.h"

#include <QStringList>

// Records every message instead of showing it, so that no test blocks on a modal box.
class RecordingMessageBox : public MessageBox {
public:
    void show(const QString& text) override { messages << text; }
    QStringList messages;
};
