#pragma once

#include <QString>

// Text from outside (a host, a path, a value from a file) as a message shows it: every control character written as
// an escape (\t, \n, \r, \0, \xHH), so that a message is never cut short or garbled by what it shows. The text is
// otherwise left as it is, and never read as a format.
QString escaped(const QString& text);
// The same in double quotes.
QString quoted(const QString& text);
