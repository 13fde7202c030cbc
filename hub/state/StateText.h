#pragma once

#include <QString>

// True when the text holds a control character (C0, DEL or C1): such text is never taken from a state file.
bool hasControlCharacters(const QString& text);
