#pragma once

#include "Selector.h"
#include "SelectorArray.h"

#include <QObject>
#include <array>
#include <memory>

// The design name of an array ("Gain", "LimitOnOff", ...) and the row label an operator reads ("Limiter", ...).
QString selectorArrayName(SelectorArray array);
QString selectorRowName(SelectorArray array);
QStringList selectorEntries(SelectorArray array);

class SelectorBank : public QObject {
    Q_OBJECT
public:
    SelectorBank();

    Selector& at(SelectorArray array, int member) { return *m_selectors[slot(array, member)]; }
    const Selector& at(SelectorArray array, int member) const { return *m_selectors[slot(array, member)]; }

signals:
    // Raised synchronously by every selector's clicked(), with its array and member index.
    void clicked(SelectorArray array, int member);

private:
    static std::size_t slot(SelectorArray array, int member) {
        return static_cast<std::size_t>(array) * channelCount + static_cast<std::size_t>(member);
    }
    std::array<std::unique_ptr<Selector>, 6 * channelCount> m_selectors;
};
