#pragma once

#include "MessageBox.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>

class QtMessageBox : public MessageBox {
public:
    explicit QtMessageBox(QWidget* parent = nullptr)
        : m_parent(parent) {}
    void show(const QString& text) override;

    // The text as the box shows it: every CR LF and lone CR becomes a line feed.
    static QString displayText(const QString& text);
    // The box show() runs: the information icon on a message that tells the operator what to do first, the warning
    // icon on every other message, which reports a failure; never narrower than minimumWidth().
    static std::unique_ptr<QMessageBox> makeBox(const QString& text, QWidget* parent = nullptr);
    // Wide enough for a title bar to show "Ostrel" in full beside an icon and the window manager's buttons.
    static int minimumWidth(const QFont& font);

private:
    QPointer<QWidget> m_parent;
};
