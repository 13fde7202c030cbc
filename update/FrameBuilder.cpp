#include "FrameBuilder.h"

#include <algorithm>
#include <cstring>
#include <span>

QByteArray headerFrame(const QByteArray& header) {
    return header.leftJustified(frameLength, ' ', true);
}

namespace {

// Writes the frame of one record row into the 26 bytes at `out`; false, with `out` undefined, when the row has no
// frame. The transfer writes every frame straight into the bytes it sends: a buffer per frame cost several times the
// socket's own work.
bool writeRecordFrame(std::span<const qint16> cells, char* out) {
    const int count = cells.empty() ? 0 : cells.front();
    if (count < 0 || count > maxFrameDataBytes)
        return false;
    const std::size_t placed = static_cast<std::size_t>(count + recordPrefixLength);
    if (placed > cells.size())
        return false;

    // A cell is a byte when none of its high 8 bits is set, a negative one included; OR-ing them all tests every cell
    // without a branch per cell.
    quint16 allBits = 0;
    for (std::size_t i = 0; i < placed; ++i) {
        allBits |= static_cast<quint16>(cells[i]);
        out[i] = static_cast<char>(cells[i]);
    }
    std::memset(out + placed, ' ', frameLength - placed);
    return (allBits & 0xFF00) == 0;
}

} // namespace

UpdateFrames buildUpdateFrames(const UpdateState& state) {
    const int lastRow = state.updateLineCount - 1;
    UpdateFrames frames;
    frames.bytes.resize(static_cast<qsizetype>(std::max(lastRow, 0) + 1) * frameLength);
    char* out = frames.bytes.data();
    std::memcpy(out, headerFrame(state.updateHeader).constData(), frameLength);
    for (int row = 1; row <= lastRow; ++row) {
        out += frameLength;
        // A row is sent only as its line held it: within the table, written in hexadecimal digits that the
        // checksum arithmetic reads as such, with a count byte that matches the bytes of the line, and with every
        // byte a byte.
        const bool framed = row <= UpdateTable::lastRow && state.upperHexDigits[row] &&
                            state.updateTable.cell(1, row) + recordPrefixLength == state.recordBytes[row] &&
                            writeRecordFrame(state.updateTable.recordCells(row), out);
        if (!framed)
            return {QByteArray(), row + 1};
    }
    return frames;
}
