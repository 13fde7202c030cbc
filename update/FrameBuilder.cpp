#include "FrameBuilder.h"

QByteArray headerFrame(const QByteArray& header) {
    return header.leftJustified(frameLength, ' ', true);
}

std::optional<QByteArray> recordFrame(std::span<const qint16> cells) {
    const int count = cells.empty() ? 0 : cells.front();
    if (count < 0 || count > maxFrameDataBytes)
        return std::nullopt;
    const std::size_t placed = static_cast<std::size_t>(count + recordPrefixLength);
    if (placed > cells.size())
        return std::nullopt;

    QByteArray frame(frameLength, ' ');
    for (std::size_t i = 0; i < placed; ++i) {
        if (cells[i] < 0 || cells[i] > 255)
            return std::nullopt;
        frame[static_cast<qsizetype>(i)] = static_cast<char>(cells[i]);
    }
    return frame;
}

UpdateFrames buildUpdateFrames(const UpdateState& state) {
    const int lastRow = state.updateLineCount - 1;
    UpdateFrames frames;
    frames.bytes.reserve(static_cast<qsizetype>(std::max(lastRow + 1, 1)) * frameLength);
    frames.bytes += headerFrame(state.updateHeader);
    for (int row = 1; row <= lastRow; ++row) {
        // A row is sent only as its line held it: within the table, with a count byte that matches the bytes of
        // the line, and with every byte a byte.
        std::optional<QByteArray> frame;
        if (row <= UpdateTable::lastRow &&
            state.updateTable.cell(1, row) + recordPrefixLength == state.recordBytes[row])
            frame = recordFrame(state.updateTable.recordCells(row));
        if (!frame)
            return {QByteArray(), row + 1};
        frames.bytes += *frame;
    }
    return frames;
}
