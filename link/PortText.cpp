/*
 * Turns typed port text into a TCP port digit by digit, so a sign or any other non-digit character
 * gives nothing.
 */
#include "PortText.h"

std::optional<int> portFromText(const QString& text) {
    const QString digits = text.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    int port = 0;
    for (QChar ch : digits) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
        port = port * 10 + (ch.unicode() - '0');
        // Checked after every digit, so a long run such as "99999999999" stops at 99999 before int
        // can overflow, while "0080" still gives 80.
        if (port > 65535)
            return std::nullopt;
    }
    if (port < 1)
        return std::nullopt;
    return port;
}
