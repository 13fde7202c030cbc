/*
 * Builds one run of the program. Both public constructors delegate to a private one that takes the
 * dialogs as pointers and makes Qt dialogs on the main window only for those not given. It then
 * wires the window's four button signals to the link, import and transfer logic, and the end of
 * the run to the application's quit.
 */
#include "Program.h"

#include "QtFileChooser.h"
#include "QtMessageBox.h"

#include <QCoreApplication>
#include <cstdio>

Program::Program()
    : Program(nullptr, nullptr, LinkTimings{}, DeliveryTimings{}) {}

Program::Program(MessageBox& messages, FileChooser& chooser, LinkTimings linkTimings, DeliveryTimings deliveryTimings)
    : Program(&messages, &chooser, linkTimings, deliveryTimings) {}

// The owned dialogs are set up before the references that bind to them, because the header
// declares them in that order. A null pointer selects the owned one.
Program::Program(MessageBox* messages, FileChooser* chooser, LinkTimings linkTimings, DeliveryTimings deliveryTimings)
    : m_ownMessages(messages ? nullptr : std::make_unique<QtMessageBox>(&m_window))
    , m_ownChooser(chooser ? nullptr : std::make_unique<QtFileChooser>(&m_window))
    , m_messages(messages ? *messages : *m_ownMessages)
    , m_chooser(chooser ? *chooser : *m_ownChooser)
    , m_link(m_panel, m_sockMain, m_messages, linkTimings)
    , m_transfer(m_panel, m_update, m_sockMain, m_messages, deliveryTimings) {
    QObject::connect(&m_window, &MainWindow::connectClicked, &m_link, &DeviceLink::connectClicked);
    QObject::connect(&m_window, &MainWindow::loadRemoteSettingsClicked, &m_link,
                     &DeviceLink::loadRemoteSettingsClicked);
    QObject::connect(&m_window, &MainWindow::importFileClicked, &m_window, [this] { m_import.importFile(); });
    QObject::connect(&m_window, &MainWindow::sendUpdateClicked, &m_window, [this] { m_transfer.sendUpdate(); });
    // Whoever started the program from a terminal reads there why the link went down, too.
    QObject::connect(&m_panel.linkProblem, &Caption::changed, &m_window, [](const QString& problem) {
        if (!problem.isEmpty())
            std::fprintf(stderr, "ostrel: %s\n", problem.toLocal8Bit().constData());
    });
    QObject::connect(&m_endOfRun, &EndOfRun::runOver, QCoreApplication::instance(), &QCoreApplication::quit);
}
