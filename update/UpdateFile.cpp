#include "UpdateFile.h"

#include "HexPair.h"
#include "PrintedText.h"
#include "UpdateLineReader.h"

#include <algorithm>
#include <limits>

namespace {

const QByteArray validStart = QByteArrayLiteral("Vaq");
const QByteArray storedStart = QByteArrayLiteral("Vaq Systems Kavri2 ");

// Line 1 is printed and a record line of 57 characters already holds a 27th byte, which ends the import; nothing
// beyond the printed length can change the outcome.
constexpr qsizetype keptLineLength = std::max<qsizetype>(PrintedText::maxLineLength, 57);

constexpr bool fitsInt16(int value) {
    return value >= std::numeric_limits<qint16>::min() && value <= std::numeric_limits<qint16>::max();
}

} // namespace

ImportResult readUpdateFile(QIODevice& file, UpdateState& state) {
    state.updateLineCount = 1;
    state.updateTable.clear();
    state.recordBytes.fill(0);

    ImportResult result;
    auto fail = [&result](ImportResult::Outcome outcome) {
        result.outcome = outcome;
        return result;
    };

    if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
        return fail(ImportResult::RunTimeError);
    UpdateLineReader reader(file, keptLineLength);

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
        for (qsizetype position = 2; position <= length - 3; position += 2) {
            const qint16 value = calculate(QByteArrayView(line).sliced(position - 1, 2));
            if (!UpdateTable::contains(column, row))
                return fail(ImportResult::RunTimeError);
            state.updateTable.setCell(column, row, value);
            state.recordBytes[row] = static_cast<qint16>(column);
            sum += value;
            if (!fitsInt16(sum))
                return fail(ImportResult::RunTimeError);
            if (sum > 255)
                sum -= 256;
            ++column;
        }

        int checksum = calculate(length >= 2 ? QByteArrayView(line).last(2) : QByteArrayView(line));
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
