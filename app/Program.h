#pragma once

#include "MainWindow.h"
#include "Panel.h"
#include "QtFileChooser.h"
#include "QtMessageBox.h"
#include "TcpSocket.h"

// Everything one run of the program holds: the controls, the socket, the dialogs, the link and update logic, and
// the window that shows them. Member order is construction order: the window comes last and goes first.
class Program {
public:
    Program();

    Panel& panel() { return m_panel; }
    MainWindow& window() { return m_window; }

private:
    Panel m_panel;
    TcpSocket m_sockMain;
    QtMessageBox m_messages;
    QtFileChooser m_chooser;
    MainWindow m_window{m_panel};
};
