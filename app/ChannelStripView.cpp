#include "ChannelStripView.h"

#include "Fonts.h"
#include "SelectorBox.h"
#include "Twips.h"

#include <QSignalBlocker>
#include <optional>

namespace {

struct LabelPlace {
    const char* arrayName;
    const char* caption;
    std::array<int, 4> member; // which member of the label array sits in strip 1, 2, 3, 4
    std::array<int, 4> left;
    std::array<int, 4> top;
    int width;
    int height;
    qreal pointSize;
    bool bold;
};

// Every label of the strips, with the places the design gives them: the member of the label array in strips 1 to 4,
// then Left and Top in each strip, Width and Height, all in twips.
// clang-format off
const std::array<LabelPlace, 11> labelPlaces{{
    {"LimitLabel",     "Gain",      {4, 1, 2, 3}, { 600, 2940, 5280, 7740}, {1800, 1800, 1800, 1800},  555, 315, labelFontSize,  false},
    {"Label5",         "(dB)",      {1, 2, 3, 4}, {1140, 3480, 5820, 8280}, {1830, 1830, 1830, 1830},  435, 255, windowFontSize, false},
    {"Label6",         "+",         {1, 2, 3, 4}, {1560, 3900, 6300, 8760}, {1770, 1770, 1770, 1770},  195, 315, signFontSize,   true},
    {"LimitLabel",     "Limit",     {0, 5, 6, 7}, { 360, 2700, 5100, 7500}, {2280, 2280, 2280, 2280},  555, 315, labelFontSize,  false},
    {"Label5",         "(dBFS)",    {0, 5, 6, 7}, { 900, 3240, 5640, 8040}, {2310, 2310, 2310, 2310},  735, 255, windowFontSize, false},
    {"Label6",         "-",         {0, 5, 6, 7}, {1590, 3960, 6360, 8790}, {2220, 2220, 2220, 2220},  195, 315, signFontSize,   true},
    {"Label7",         "Limiter",   {0, 1, 2, 3}, { 870, 3300, 5640, 8040}, {2760, 2760, 2760, 2760},  795, 315, labelFontSize,  false},
    {"PantomLabel",    "Phantom",   {0, 1, 2, 3}, { 630, 3060, 5400, 7800}, {3240, 3240, 3240, 3210},  975, 375, labelFontSize,  false},
    {"PadLabel",       "10dB Pad",  {0, 1, 2, 3}, { 540, 2940, 5280, 7680}, {3690, 3660, 3690, 3690}, 1095, 375, labelFontSize,  false},
    {"FilterLabel",    "HP Filter", {0, 1, 2, 3}, { 660, 3090, 5430, 7830}, {4140, 4140, 4140, 4170},  975, 375, labelFontSize,  false},
    {"MicNumberLabel", nullptr,     {0, 1, 2, 3}, { 840, 3240, 5640, 8040}, {1200, 1200, 1200, 1200}, 1305, 300, labelFontSize,  true},
}};
// clang-format on

int selectorTop(SelectorArray array) {
    static constexpr std::array<int, 6> tops{1800, 2280, 2760, 3240, 3720, 4200};
    return tops[static_cast<std::size_t>(array)];
}

// The list index of "On" in the on/off selectors, and the colour of phantom power that is on.
constexpr int onIndex = 1;
const QColor phantomOnColour{0xd0, 0x00, 0x00};

// A selector whose command the amplifier has not confirmed yet is drawn subdued; phantom power that is on is drawn in
// red, like the 48 V lamp on a console; every other selector in the window's own text colour.
void showTextColour(QComboBox* combo, SelectorArray array, const Selector& selector) {
    std::optional<QColor> colour;
    if (selector.isAwaitingAnswer())
        colour = combo->parentWidget()->palette().color(QPalette::PlaceholderText);
    else if (array == SelectorArray::Phantom && selector.index() == onIndex)
        colour = phantomOnColour;
    // Roles left unset follow the window's palette, and so does a disabled list; with no colour of its own the list
    // follows the window's palette entirely.
    QPalette palette;
    if (colour) {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::ButtonText, *colour);
            palette.setColor(group, QPalette::Text, *colour);
        }
    }
    combo->setPalette(palette);
}

} // namespace

ChannelStripView::ChannelStripView(QWidget* window, QWidget* selectorLayer, SelectorBank& selectors, int member) {
    const QString heading = QStringLiteral("Mic Amp %1").arg(member + 1);

    for (const LabelPlace& place : labelPlaces) {
        const bool isHeading = place.caption == nullptr;
        auto* label = new QLabel(isHeading ? heading : QString::fromLatin1(place.caption), window);
        label->setObjectName(QStringLiteral("%1_%2").arg(QLatin1String(place.arrayName)).arg(place.member[member]));
        label->setFont(windowFont(place.pointSize, place.bold));
        label->setGeometry(twipRect(place.left[member], place.top[member], place.width, place.height));
        label->setAlignment(isHeading ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    }

    static constexpr std::array<int, 4> frameLeft{300, 2640, 5040, 7440};
    m_frame = twipRect(frameLeft[member], stripFramesTop, member == 0 ? 2295 : 2355, 3675);

    for (SelectorArray array : allSelectorArrays) {
        Selector& selector = selectors.at(array, member);
        auto* combo = new SelectorBox(selectorLayer);
        combo->setObjectName(QStringLiteral("%1_%2").arg(selectorArrayName(array)).arg(member));
        combo->setAccessibleName(QStringLiteral("%1 %2").arg(heading, selectorRowName(array)));
        combo->setGeometry(twipRect(1800 + 2400 * member, selectorTop(array), 705, 315));
        combo->addItems(selector.entries());
        combo->setCurrentIndex(selector.index());
        combo->setEnabled(selector.isEnabled());
        combo->setMaxVisibleItems(20);

        QObject::connect(combo, &QComboBox::activated, &selector, [&selector](int index) { selector.pick(index); });
        QObject::connect(&selector, &Selector::indexChanged, combo, [combo](int index) {
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(index);
        });
        QObject::connect(&selector, &Selector::enabledChanged, combo, &QWidget::setEnabled);
        auto colour = [combo, array, &selector] {
            showTextColour(combo, array, selector);
        };
        QObject::connect(&selector, &Selector::awaitingAnswerChanged, combo, colour);
        if (array == SelectorArray::Phantom)
            QObject::connect(&selector, &Selector::indexChanged, combo, colour);
        m_combos[static_cast<std::size_t>(array)] = combo;
    }
}
