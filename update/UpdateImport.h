#pragma once

#include "FileChooser.h"
#include "MessageBox.h"
#include "Panel.h"
#include "UpdateState.h"

// "Import File": lets the operator choose an update file, prints its first line on the window, reads it into the
// update state and reports the outcome. Label1 reading "Update imported ok" is the one sign of a complete import,
// and the transfer sends nothing without it; so every import that fails once the file was found withdraws it.
class UpdateImport {
public:
    UpdateImport(Panel& panel, UpdateState& state, MessageBox& messages, FileChooser& chooser)
        : m_panel(panel)
        , m_state(state)
        , m_messages(messages)
        , m_chooser(chooser) {}

    // The chooser's settings: one filter entry, the default suffix and the folder of sample updates.
    static OpenFileRequest fileRequest();
    // The Data folder beside the program. An installed program finds it under share/ostrel beside its bin folder
    // instead; when neither exists the chooser is still pointed beside the program.
    static QString updateFolder(const QString& programFolder);

    void importFile();

private:
    Panel& m_panel;
    UpdateState& m_state;
    MessageBox& m_messages;
    FileChooser& m_chooser;
};
