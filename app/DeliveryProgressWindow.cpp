/*
 * Shows an update delivery's progress in a window of its own with no parent. The delivery's slow
 * signal makes it appear, centred over the given window when that window is visible. Each progress
 * signal rewrites the text and the bar, and ended hides it again. A close request is refused while
 * the delivery is still under way.
 */
#include "DeliveryProgressWindow.h"

#include "Fonts.h"
#include "OperatorTexts.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace {
// The bar counts in thousandths of the total.
constexpr int barSteps = 1000;
}

DeliveryProgressWindow::DeliveryProgressWindow(UpdateDelivery& delivery, QWidget* placeOver)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_delivery(delivery)
    , m_placeOver(placeOver)
    , m_text(new QLabel(this))
    , m_bar(new QProgressBar(this)) {
    setObjectName(QStringLiteral("deliveryProgress"));
    setWindowTitle(QStringLiteral("Ostrel"));
    setFont(windowFont(windowFontSize));
    m_text->setObjectName(QStringLiteral("deliveryProgressText"));
    m_bar->setRange(0, barSteps);
    m_bar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);

    connect(&m_delivery, &UpdateDelivery::slow, this, &DeliveryProgressWindow::appear);
    connect(&m_delivery, &UpdateDelivery::progress, this, &DeliveryProgressWindow::showProgress);
    connect(&m_delivery, &UpdateDelivery::ended, this, &QWidget::hide);
}

void DeliveryProgressWindow::appear(qint64 delivered, qint64 total) {
    showProgress(delivered, total);
    adjustSize();
    if (m_placeOver && m_placeOver->isVisible())
        move(m_placeOver->geometry().center() - rect().center());
    show();
}

void DeliveryProgressWindow::showProgress(qint64 delivered, qint64 total) {
    m_text->setText(QString(message::deliveryProgress).arg(delivered).arg(total));
    // Multiplying before dividing keeps the fraction under integer division: 300 of 1200 bytes
    // gives 300 * 1000 / 1200 = 250. A total of zero or less shows an empty bar instead of
    // dividing by zero.
    m_bar->setValue(total > 0 ? int(delivered * barSteps / total) : 0);
}

void DeliveryProgressWindow::closeEvent(QCloseEvent* event) {
    // Closing it would not stop the bytes already handed over; it goes when the delivery is over.
    if (m_delivery.isDelivering())
        event->ignore();
    else
        event->accept();
}
