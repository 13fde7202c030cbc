#pragma once

#include "MessageBox.h"

#include <QPointer>
#include <QWidget>

class QtMessageBox : public MessageBox {
public:
    explicit QtMessageBox(QWidget* parent = nullptr)
        : m_parent(parent) {}
    void show(const QString& text) override;

    // The text as the box shows it: every CR LF and lone CR becomes a line feed.
    static QString displayText(const QString& text);

private:
    QPointer<QWidget> m_parent;
};
