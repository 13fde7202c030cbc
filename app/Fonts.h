#pragma once

#include <QFont>

// The window's font family, with the system's sans-serif font where it is not installed.
inline QFont windowFont(qreal pointSize, bool bold = false) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

inline constexpr qreal windowFontSize = 9.75;
inline constexpr qreal smallFontSize = 8.25;
inline constexpr qreal labelFontSize = 12;
inline constexpr qreal signFontSize = 13.5;
