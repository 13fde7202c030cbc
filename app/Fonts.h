#pragma once

#include <QFont>
#include <QStringList>

// The window's font family. Where it is not installed, a font with the same widths as the design's keeps every caption
// inside its control; the system's sans-serif font is the last resort.
inline QFont windowFont(qreal pointSize, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

inline constexpr qreal windowFontSize = 9.75;
inline constexpr qreal smallFontSize = 8.25;
inline constexpr qreal labelFontSize = 12;
inline constexpr qreal signFontSize = 13.5;
