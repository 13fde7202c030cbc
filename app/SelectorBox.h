#pragma once

#include <QComboBox>
#include <QWheelEvent>

// The drop-down list of one selector. Every change of a selector is sent to the amplifier, so it changes only when
// the operator opens the list and picks an entry, or uses the arrow keys while it has the focus. A turn of the wheel
// over it, as the pointer passes on its way elsewhere, does nothing to it: neither a new entry nor the focus.
class SelectorBox : public QComboBox {
public:
    explicit SelectorBox(QWidget* parent)
        : QComboBox(parent) {
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};
