/*
 * Parses an update file into the shared update state. The header line must hold 26 characters and
 * start with the valid prefix. Each record line after it is split into byte pairs that fill one
 * table row. The pairs are summed modulo 256 and checked against the line's trailing checksum
 * pair, and a line is counted only after that check. The first failure ends the reading with its
 * outcome and leaves the table as written so far.
 */
#include "UpdateFile.h"

#include "HexPair.h"
#include "UpdateLineReader.h"

#include <algorithm>
#include <limits>

namespace {

const QByteArray validStart = QByteArrayLiteral("Vaq");
// Only a header with this longer start replaces the stored header; one with just the valid start
// is accepted, but the previous header stays.
const QByteArray storedStart = QByteArrayLiteral("Vaq Systems Kavri2 ");

// A record line of 57 characters already holds a 27th byte, which ends the import, so only line 1 can be longer
// than what decides the outcome.
static_assert(maxKeptLineLength >= 57);

// The characters that the checksum arithmetic reads as the hexadecimal digits they are.
constexpr std::array<bool, 256> upperHexDigit = [] {
    std::array<bool, 256> digits{};
    for (char digit : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'})
        digits[static_cast<uchar>(digit)] = true;
    return digits;
}();

bool isUpperHexDigit(char character) {
    return upperHexDigit[static_cast<uchar>(character)];
}

constexpr bool fitsInt16(int value) {
    return value >= std::numeric_limits<qint16>::min() && value <= std::numeric_limits<qint16>::max();
}

} // namespace

ImportResult readUpdateFile(QIODevice& file, UpdateState& state) {
    state.updateLineCount = 1;
    state.updateTable.clear();
    state.recordBytes.fill(0);
    state.upperHexDigits.fill(false);

    ImportResult result;
    UpdateLineReader reader(file, maxKeptLineLength, maxUpdateFileBytes);
    auto fail = [&result, &reader](ImportResult::Outcome outcome) {
        result.outcome = outcome;
        result.tooLarge = reader.tooLarge();
        return result;
    };

    if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
        return fail(ImportResult::RunTimeError);

    result.firstLine = reader.readLine();
    if (!result.firstLine)
        return fail(ImportResult::RunTimeError);
    const QByteArray& header = *result.firstLine;
    if (header.size() != UpdateState::headerLength || !header.startsWith(validStart))
        return fail(ImportResult::NotValid);
    if (header.startsWith(storedStart))
        state.updateHeader = header;

    while (!reader.atEnd()) {
        const QByteArray line = reader.readLine().value_or(QByteArray());
        if (!line.startsWith(':'))
            return fail(ImportResult::NotGood);

        // Byte pairs start at positions 2, 4, 6, ... (counted from 1) and end before the checksum pair.
        const int row = state.updateLineCount;
        const qsizetype length = line.size();
        int column = 1;
        int sum = 0;
        bool upperHex = true;
        for (qsizetype position = 2; position <= length - 3; position += 2) {
            const QByteArrayView pair = QByteArrayView(line).sliced(position - 1, 2);
            upperHex = upperHex && isUpperHexDigit(pair[0]) && isUpperHexDigit(pair[1]);
            const qint16 value = calculate(pair);
            // A 27th pair on one line goes past column 26 and ends the import.
            if (!UpdateTable::contains(column, row))
                return fail(ImportResult::RunTimeError);
            state.updateTable.setCell(column, row, value);
            // Left at the last column written, this is the number of bytes the line held.
            state.recordBytes[row] = static_cast<qint16>(column);
            sum += value;
            // Pair values can be negative or above 255, and the sum drops by only 256 per pair, so
            // large values make it grow until it leaves the 16-bit range.
            if (!fitsInt16(sum))
                return fail(ImportResult::RunTimeError);
            if (sum > 255)
                sum -= 256;
            ++column;
        }

        const QByteArrayView checksumText = length >= 2 ? QByteArrayView(line).last(2) : QByteArrayView(line);
        upperHex = upperHex && std::all_of(checksumText.begin(), checksumText.end(), isUpperHexDigit);
        if (row <= UpdateTable::lastRow)
            state.upperHexDigits[row] = upperHex;
        // A 00 checksum counts as 256: in ":01FF00" the sum 1 + 255 wraps to 0, and 256 - 0
        // matches.
        int checksum = calculate(checksumText);
        if (checksum == 0)
            checksum = 256;
        if (checksum != 256 - sum) {
            result.checksumNumber = 256 - sum;
            return fail(ImportResult::ChecksumError);
        }
        if (!fitsInt16(state.updateLineCount + 1))
            return fail(ImportResult::RunTimeError);
        ++state.updateLineCount;
    }
    return result;
}
