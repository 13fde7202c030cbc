#pragma once

#include <QPushButton>

// A push button whose caption wraps onto further lines when it is wider than the button, as the design's buttons do
// ("Load Remote Settings" and "Send update to device" take two lines at their fixed sizes).
class CaptionButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
