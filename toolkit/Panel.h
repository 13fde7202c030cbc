#pragma once

#include "Caption.h"
#include "OperatorTexts.h"
#include "PrintedText.h"
#include "SelectorBank.h"
#include "TextBox.h"

// The controls that the program's logic reads and writes, with their initial captions and texts. The main window
// shows each of them in a widget and forwards the operator's changes here; tests drive them without a window.
struct Panel {
    Caption label1{caption::updateStatus}; // the update state
    Caption label3{caption::linkDown};     // the link state
    Caption linkProblem{QString()};        // why the link is down, as Label3's tooltip; empty while nothing went wrong
    TextBox txtHost{QStringLiteral("0.0.0.0")};
    TextBox txtPort{QStringLiteral("10001")};
    TextBox text1{QStringLiteral("0")}; // the last setting command sent
    TextBox text2{QStringLiteral("0")}; // the last reply received
    SelectorBank selectors;
    PrintedText printed;
};
