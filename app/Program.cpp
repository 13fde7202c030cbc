#include "Program.h"

Program::Program() {
    QObject::connect(&m_window, &MainWindow::connectClicked, &m_link, &DeviceLink::connectClicked);
    QObject::connect(&m_window, &MainWindow::loadRemoteSettingsClicked, &m_link,
                     &DeviceLink::loadRemoteSettingsClicked);
    QObject::connect(&m_window, &MainWindow::importFileClicked, &m_window, [this] { m_import.importFile(); });
    QObject::connect(&m_window, &MainWindow::sendUpdateClicked, &m_window, [this] { m_transfer.sendUpdate(); });
}
