/*
 * Computes high digit times 16 plus low digit from a text's first and last characters, without
 * validation.
 */
#include "Calculate.h"

namespace {

int digitValue(char character) {
    int value = static_cast<uchar>(character) - '0';
    // 'A' gives 17, then 10.
    if (value > 9)
        value -= 7;
    return value;
}

} // namespace

qint16 calculate(QByteArrayView text) {
    Q_ASSERT(!text.isEmpty());
    const int hexHigh = digitValue(text.front()) * 16;
    const int hexLow = digitValue(text.back());
    return static_cast<qint16>(hexHigh + hexLow);
}
