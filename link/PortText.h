#pragma once

#include <QString>
#include <optional>

// The port typed in txtPort as a TCP port: a whole number from 1 to 65535, blanks around it allowed. Anything else
// gives nothing, and the connect sequence tells the operator.
std::optional<int> portFromText(const QString& text);
