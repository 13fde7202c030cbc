#include "FittedLabel.h"

#include <optional>

namespace {

constexpr int wrapFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// The height the caption takes at this font and width, or nothing when a word is wider than the width.
std::optional<int> wrappedHeight(const QFont& font, int width, int maxHeight, const QString& caption) {
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, width, maxHeight), wrapFlags, caption);
    if (needed.left() < 0 || needed.right() >= width || needed.height() > maxHeight)
        return std::nullopt;
    return needed.height();
}

} // namespace

FittedLabel::FittedLabel(QRect place, int maxHeight, const QFont& font, QWidget* parent)
    : QLabel(parent)
    , m_place(place)
    , m_maxHeight(maxHeight)
    , m_font(font) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
    setFont(m_font);
    setGeometry(m_place);
}

void FittedLabel::setCaption(const QString& caption) {
    const QMargins margins = contentsMargins();
    const int width = m_place.width() - margins.left() - margins.right();
    const int maxHeight = m_maxHeight - margins.top() - margins.bottom();
    QFont font = m_font;
    std::optional<int> height = wrappedHeight(font, width, maxHeight, caption);
    // Quarter points, so that the caption keeps as much of its size as the room allows.
    while (!height && font.pointSizeF() - 0.25 >= minPointSize) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
        height = wrappedHeight(font, width, maxHeight, caption);
    }
    setFont(font);
    const int grown = height.value_or(maxHeight) + margins.top() + margins.bottom();
    setGeometry(m_place.x(), m_place.y(), m_place.width(), std::max(m_place.height(), grown));
    setText(caption);
    setToolTip(caption);
}
