#include "Program.h"

Program::Program() {
    QObject::connect(&m_window, &MainWindow::connectClicked, &m_link, &DeviceLink::connectClicked);
    QObject::connect(&m_window, &MainWindow::loadRemoteSettingsClicked, &m_link,
                     &DeviceLink::loadRemoteSettingsClicked);
}
