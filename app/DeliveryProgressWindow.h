#pragma once

#include "UpdateDelivery.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

// A small window that appears while an update takes a while to reach the amplifier and closes by itself when the
// delivery is over. It is modeless, so the main window goes on working, and it has no cancel button: a cancelled
// update would leave the amplifier with part of it. It has no parent, so it stays when the main window closes.
class DeliveryProgressWindow : public QWidget {
    Q_OBJECT
public:
    // `placeOver` is the window it appears centred over.
    explicit DeliveryProgressWindow(UpdateDelivery& delivery, QWidget* placeOver = nullptr);

    QString text() const { return m_text->text(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void appear(qint64 delivered, qint64 total);
    void showProgress(qint64 delivered, qint64 total);

    UpdateDelivery& m_delivery;
    QPointer<QWidget> m_placeOver;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
};
