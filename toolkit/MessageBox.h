#pragma once

#include <QString>

// A modal message with the title "Ostrel" and one OK button; show() returns once the operator has dismissed it.
// CR LF, or a lone CR, in the text starts a new line.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual void show(const QString& text) = 0;
};
