#pragma once

#include <QLabel>

// A label that shows its whole caption without moving: it keeps its left, top and width, wraps the caption's words,
// grows downward as far as `maxHeight` allows, and only when the caption still does not fit draws it in a smaller
// font. The caption keeps within the label's contents margins. The tooltip holds the caption, so it can also be read at
// the full font size.
class FittedLabel : public QLabel {
    Q_OBJECT
public:
    FittedLabel(QRect place, int maxHeight, const QFont& font, QWidget* parent);

    void setCaption(const QString& caption);

    // The smallest font the label shrinks to; a caption that does not fit even then is cut at the bottom.
    static constexpr qreal minPointSize = 6;

private:
    QRect m_place;
    int m_maxHeight;
    QFont m_font;
};
