#pragma once

#include "DeliveryProgressWindow.h"
#include "DeliveryTimings.h"
#include "DeviceLink.h"
#include "EndOfRun.h"
#include "FileChooser.h"
#include "LinkTimings.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "Panel.h"
#include "TcpSocket.h"
#include "UpdateImport.h"
#include "UpdateState.h"
#include "UpdateTransfer.h"

#include <memory>

// Everything one run of the program holds, and the only place where it is put together: the controls, the socket,
// the window that shows the controls, the dialogs, the link and update logic, the window that shows an update's
// delivery, and what ends the run, with the window's buttons wired to their handlers. Members are built in the order
// listed and torn down in reverse, so the logic goes before the window and the window before the controls it shows.
class Program {
public:
    // The program as it runs: Qt's message box and file chooser on its window, the production timings.
    Program();
    // The same program with other dialogs and timings: tests and benchmarks pass dialogs that need no operator.
    Program(MessageBox& messages, FileChooser& chooser, LinkTimings linkTimings = {},
            DeliveryTimings deliveryTimings = {});

    Panel& panel() { return m_panel; }
    MainWindow& window() { return m_window; }
    Socket& socket() { return m_sockMain; }
    const DeviceLink& link() const { return m_link; }
    UpdateDelivery& delivery() { return m_transfer.delivery(); }
    const DeliveryProgressWindow& deliveryProgress() const { return m_deliveryProgress; }
    const EndOfRun& endOfRun() const { return m_endOfRun; }

private:
    // No dialog given: the Qt one.
    Program(MessageBox* messages, FileChooser* chooser, LinkTimings linkTimings, DeliveryTimings deliveryTimings);

    Panel m_panel;
    TcpSocket m_sockMain;
    MainWindow m_window{m_panel};
    // The Qt dialogs, when no others were given; parented to the window.
    std::unique_ptr<MessageBox> m_ownMessages;
    std::unique_ptr<FileChooser> m_ownChooser;
    MessageBox& m_messages;
    FileChooser& m_chooser;
    DeviceLink m_link;
    UpdateState m_update;
    UpdateImport m_import{m_panel, m_update, m_messages, m_chooser};
    UpdateTransfer m_transfer;
    DeliveryProgressWindow m_deliveryProgress{m_transfer.delivery(), &m_window};
    EndOfRun m_endOfRun{m_window, m_transfer.delivery()};
};
