/*
 * Names the six selector arrays, lists their entries, and builds the bank of twenty-four
 * selectors, forwarding each selector's clicked() with its array and member.
 */
#include "SelectorBank.h"

namespace {

struct ArrayNames {
    const char* design; // the array's name in the design ("LimitOnOff")
    const char* row;    // the row label the operator reads ("Limiter")
};

// In the order of SelectorArray.
constexpr std::array<ArrayNames, 6> arrayNames{{
    {"Gain", "Gain"},
    {"Limit", "Limit"},
    {"LimitOnOff", "Limiter"},
    {"Phantom", "Phantom"},
    {"Pad", "10dB Pad"},
    {"Filter", "HP Filter"},
}};

} // namespace

QString selectorArrayName(SelectorArray array) {
    return QLatin1String(arrayNames[static_cast<std::size_t>(array)].design);
}

QString selectorRowName(SelectorArray array) {
    return QLatin1String(arrayNames[static_cast<std::size_t>(array)].row);
}

QStringList selectorEntries(SelectorArray array) {
    // Entries are the numbers 0 to last as text, so a level's index equals its value: Gain has 67
    // entries for 0 to 66.
    auto numbers = [](int last) {
        QStringList list;
        for (int i = 0; i <= last; ++i)
            list << QString::number(i);
        return list;
    };
    switch (array) {
    case SelectorArray::Gain:
        return numbers(66);
    case SelectorArray::Limit:
        return numbers(18);
    // Every other array is a switch whose index 0 is Off and 1 is On.
    default:
        return {QStringLiteral("Off"), QStringLiteral("On")};
    }
}

SelectorBank::SelectorBank() {
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            // slot() lays the arrays out in enum order, four members each: Limit member 2 is slot
            // 1 * 4 + 2 = 6.
            auto& selector = m_selectors[slot(array, member)];
            selector = std::make_unique<Selector>(selectorEntries(array));
            // The lambda captures array and member by value, so each forwarded signal names its
            // own selector.
            connect(selector.get(), &Selector::clicked, this, [this, array, member] { emit clicked(array, member); });
        }
    }
}
