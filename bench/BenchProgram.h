#pragma once

#include "BenchDialogs.h"
#include "DeviceLink.h"
#include "MainWindow.h"
#include "Panel.h"
#include "TcpSocket.h"
#include "UpdateImport.h"
#include "UpdateState.h"
#include "UpdateTransfer.h"

#include <QString>

// The program put together as the real one is, window included, on a Panel made by the benchmark, so that a
// benchmark can watch the controls before the window does. Two things differ: the dialogs only record (see
// BenchDialogs.h), and the connect wait is the one passed in. The benchmark can reach the link's state, such as
// Timer1, which the real program keeps to itself.
class BenchProgram {
public:
    BenchProgram(Panel& panel, LinkTimings timings);

    Panel& panel() { return m_panel; }
    MainWindow& window() { return m_window; }
    TcpSocket& socket() { return m_sockMain; }
    DeviceLink::State linkState() const { return m_link.state(); }
    const QStringList& messages() const { return m_messages.shown; }
    void setUpdatePath(const QString& path) { m_chooser.setPath(path); }

    // Clicks the window's button of that design name ("cmdConnect", "Command1", ...).
    void click(const char* buttonName);
    // Types the loopback address and the port, clicks Connect and waits for "Connected"; false if it does not come.
    bool connectTo(quint16 port);

private:
    Panel& m_panel;
    TcpSocket m_sockMain;
    MainWindow m_window{m_panel};
    RecordedMessages m_messages;
    FixedFileChooser m_chooser;
    DeviceLink m_link;
    UpdateState m_update;
    UpdateImport m_import{m_panel, m_update, m_messages, m_chooser};
    UpdateTransfer m_transfer{m_panel, m_update, m_sockMain, m_messages};
};
