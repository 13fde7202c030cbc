/*
 * Ends the run when the main window has closed and no delivery is under way, whichever of the two
 * comes last. The filter only watches and passes every event on, and end raises runOver at most
 * once.
 */
#include "EndOfRun.h"

#include <QApplication>
#include <QEvent>
#include <utility>

EndOfRun::EndOfRun(QWidget& mainWindow, UpdateDelivery& delivery)
    : m_delivery(delivery) {
    QApplication::setQuitOnLastWindowClosed(false);
    mainWindow.installEventFilter(this);
    connect(&m_delivery, &UpdateDelivery::ended, this, [this] {
        if (m_windowClosed)
            end();
    });
}

void EndOfRun::end() {
    if (std::exchange(m_over, true))
        return;
    emit runOver();
}

bool EndOfRun::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && !m_windowClosed) {
        m_windowClosed = true;
        if (!m_delivery.isDelivering())
            end();
    }
    return QObject::eventFilter(watched, event);
}
