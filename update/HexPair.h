#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The value of a byte written as two hexadecimal digits, from the first and the last character of `text` (8-bit
// codes; text must not be empty). There is no validation: every character counts by the same arithmetic, so
// "0"-"9" give 0-9 and "A"-"F" give 10-15, while "a" gives 42, ":" 3 and a space -16. Results lie between -816 and
// 3400. The record checksums of an update file rely on exactly this arithmetic. Inline, as the import calls it for
// every byte of a file.
inline qint16 calculate(QByteArrayView text) {
    Q_ASSERT(!text.isEmpty());
    auto digitValue = [](char character) {
        int value = static_cast<uchar>(character) - '0';
        if (value > 9)
            value -= 7;
        return value;
    };
    const int hexHigh = digitValue(text.front()) * 16;
    const int hexLow = digitValue(text.back());
    return static_cast<qint16>(hexHigh + hexLow);
}
