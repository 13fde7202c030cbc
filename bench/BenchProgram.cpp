/*
 * Wires the window's buttons to the link, the import and the transfer as the program does, then
 * drives the window as an operator would. click goes through a real button found by object name.
 * connectTo waits on the panel's status label.
 */
#include "BenchProgram.h"

#include "Waiting.h"

#include <QPushButton>

BenchProgram::BenchProgram(Panel& panel, LinkTimings timings)
    : m_panel(panel)
    , m_link(panel, m_sockMain, m_messages, timings) {
    // The same wiring as the program's.
    QObject::connect(&m_window, &MainWindow::connectClicked, &m_link, &DeviceLink::connectClicked);
    QObject::connect(&m_window, &MainWindow::loadRemoteSettingsClicked, &m_link,
                     &DeviceLink::loadRemoteSettingsClicked);
    QObject::connect(&m_window, &MainWindow::importFileClicked, &m_window, [this] { m_import.importFile(); });
    QObject::connect(&m_window, &MainWindow::sendUpdateClicked, &m_window, [this] { m_transfer.sendUpdate(); });
}

void BenchProgram::click(const char* buttonName) {
    // A name that matches no button clicks nothing and reports nothing.
    if (auto* button = m_window.findChild<QPushButton*>(QLatin1String(buttonName)))
        button->click();
}

bool BenchProgram::connectTo(quint16 port) {
    m_panel.txtHost.setText(QStringLiteral("127.0.0.1"));
    m_panel.txtPort.setText(QString::number(port));
    click("cmdConnect");
    // Polls the label for up to ten seconds.
    return waitUntil([this] { return m_panel.label3.text() == QLatin1String("Connected"); }, std::chrono::seconds(10));
}
