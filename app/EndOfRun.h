#pragma once

#include "UpdateDelivery.h"

#include <QObject>
#include <QWidget>

// Decides when the run ends. Closing the main window ends it at once, unless an update is still on its way to the
// amplifier: then the window closes, the delivery goes on (its progress window and any failure message stay), and
// the run ends when the delivery is over. Qt's own rule, ending the run when the last window closes, is switched
// off, since the progress window may close before a failure message has been read.
class EndOfRun : public QObject {
    Q_OBJECT
public:
    EndOfRun(QWidget& mainWindow, UpdateDelivery& delivery);

    bool isWaitingForDelivery() const { return m_windowClosed && m_delivery.isDelivering(); }

signals:
    // Raised once: the program has nothing left to do and ends.
    void runOver();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void end();

    UpdateDelivery& m_delivery;
    bool m_windowClosed = false;
    bool m_over = false;
};
