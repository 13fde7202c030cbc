#pragma once

#include "DeviceLink.h"
#include "MainWindow.h"
#include "Panel.h"
#include "QtFileChooser.h"
#include "QtMessageBox.h"
#include "TcpSocket.h"
#include "UpdateImport.h"
#include "UpdateState.h"
#include "UpdateTransfer.h"

// Everything one run of the program holds: the controls, the socket, the window that shows the controls, the dialogs
// parented to it, and the link and update logic. Members are built in the order listed and torn down in reverse, so
// the logic goes before the window and the window before the controls it shows.
class Program {
public:
    Program();

    Panel& panel() { return m_panel; }
    MainWindow& window() { return m_window; }

private:
    Panel m_panel;
    TcpSocket m_sockMain;
    MainWindow m_window{m_panel};
    QtMessageBox m_messages{&m_window};
    QtFileChooser m_chooser{&m_window};
    DeviceLink m_link{m_panel, m_sockMain, m_messages};
    UpdateState m_update;
    UpdateImport m_import{m_panel, m_update, m_messages, m_chooser};
    UpdateTransfer m_transfer{m_panel, m_update, m_sockMain, m_messages};
};
