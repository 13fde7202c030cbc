#pragma once

#include "SelectorBank.h"

#include <QComboBox>
#include <QLabel>
#include <QRect>
#include <QWidget>

// One channel strip as the operator sees it: its heading, the row labels and six drop-down lists, each list bound
// to its Selector. The labels are created as members of the design's label arrays and named after them. The lists go
// into `selectorLayer`, a child of the window that covers its client area and gives them their font.
// The frames around the strips begin at this Top, in twips.
inline constexpr int stripFramesTop = 1080;

class ChannelStripView {
public:
    ChannelStripView(QWidget* window, QWidget* selectorLayer, SelectorBank& selectors, int member);

    QComboBox* combo(SelectorArray array) const { return m_combos[static_cast<std::size_t>(array)]; }
    // The frame drawn around the strip, in pixels of the window's client area.
    QRect frame() const { return m_frame; }

private:
    std::array<QComboBox*, 6> m_combos{};
    QRect m_frame;
};
