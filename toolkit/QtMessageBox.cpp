#include "QtMessageBox.h"

#include "OperatorTexts.h"

#include <QGridLayout>
#include <QSpacerItem>

namespace {

const QString title = QStringLiteral("Ostrel");

// The messages that ask the operator to do something first; they report no failure.
bool isGuidance(const QString& text) {
    return text == message::pleaseConnect || text == message::pleaseConnectFirst || text == message::importFirst;
}

} // namespace

QString QtMessageBox::displayText(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

int QtMessageBox::minimumWidth(const QFont& font) {
    QFont titleFont = font;
    titleFont.setBold(true);
    titleFont.setPointSizeF(font.pointSizeF() * 1.5);
    const QFontMetrics metrics(titleFont);
    // An icon and up to four buttons, each about as wide as the title bar is high.
    return metrics.horizontalAdvance(title) + 5 * 2 * metrics.height();
}

std::unique_ptr<QMessageBox> QtMessageBox::makeBox(const QString& text, QWidget* parent) {
    const QMessageBox::Icon icon = isGuidance(text) ? QMessageBox::Information : QMessageBox::Warning;
    auto box = std::make_unique<QMessageBox>(icon, title, displayText(text), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    // A message box sizes itself to its text and overrides a minimum width; a spacer across its grid holds it open.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(minimumWidth(box->font()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

void QtMessageBox::show(const QString& text) {
    makeBox(text, m_parent)->exec();
}
