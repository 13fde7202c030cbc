#pragma once

#include "Program.h"

#include <QPushButton>

// Clicks the program window's button of that design name ("cmdConnect", "Command1", ...), as the operator does; the
// window need not be shown. A name that is no button of the window ends the run: the caller has a typo.
inline void clickButton(Program& program, const char* name) {
    auto* button = program.window().findChild<QPushButton*>(QLatin1String(name));
    if (!button)
        qFatal("the window has no button %s", name);
    button->click();
}
