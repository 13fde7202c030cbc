#include "SelectorBank.h"

QString selectorArrayName(SelectorArray array) {
    switch (array) {
    case SelectorArray::Gain:
        return QStringLiteral("Gain");
    case SelectorArray::Limit:
        return QStringLiteral("Limit");
    case SelectorArray::LimitOnOff:
        return QStringLiteral("LimitOnOff");
    case SelectorArray::Phantom:
        return QStringLiteral("Phantom");
    case SelectorArray::Pad:
        return QStringLiteral("Pad");
    case SelectorArray::Filter:
        return QStringLiteral("Filter");
    }
    return {};
}

QString selectorRowName(SelectorArray array) {
    switch (array) {
    case SelectorArray::Gain:
        return QStringLiteral("Gain");
    case SelectorArray::Limit:
        return QStringLiteral("Limit");
    case SelectorArray::LimitOnOff:
        return QStringLiteral("Limiter");
    case SelectorArray::Phantom:
        return QStringLiteral("Phantom");
    case SelectorArray::Pad:
        return QStringLiteral("10dB Pad");
    case SelectorArray::Filter:
        return QStringLiteral("HP Filter");
    }
    return {};
}

QStringList selectorEntries(SelectorArray array) {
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
    default:
        return {QStringLiteral("Off"), QStringLiteral("On")};
    }
}

SelectorBank::SelectorBank() {
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            auto& selector = m_selectors[slot(array, member)];
            selector = std::make_unique<Selector>(selectorEntries(array));
            connect(selector.get(), &Selector::clicked, this, [this, array, member] { emit clicked(array, member); });
        }
    }
}
