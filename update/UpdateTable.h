#pragma once

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <span>
#include <vector>

// The record bytes of the latest import: 16-bit signed cells indexed (column, row), column 0 to 26 and row 0 to 8192.
// Row r holds the r-th record line, column j its j-th record byte (column 1 is the count byte); column 0 and row 0
// are never written. The 442 KB of cells are allocated by the first write, so that a run that imports nothing never
// holds them; until then every cell reads 0.
class UpdateTable {
public:
    static constexpr int columns = 27;
    static constexpr int rows = 8193;
    static constexpr int lastColumn = columns - 1;
    static constexpr int lastRow = rows - 1;

    qint16 cell(int column, int row) const {
        const std::size_t at = index(column, row);
        return m_cells.empty() ? qint16(0) : m_cells[at];
    }
    void setCell(int column, int row, qint16 value) {
        const std::size_t at = index(column, row);
        if (m_cells.empty())
            m_cells.resize(static_cast<std::size_t>(columns) * rows, 0);
        m_cells[at] = value;
    }
    void clear() { std::fill(m_cells.begin(), m_cells.end(), qint16(0)); }
    // Columns 1 to 26 of one row: the record bytes of its line, count byte first.
    std::span<const qint16> recordCells(int row) const {
        static constexpr std::array<qint16, lastColumn> unwrittenRow{};
        const std::size_t at = index(1, row);
        if (m_cells.empty())
            return unwrittenRow;
        return std::span<const qint16>(m_cells).subspan(at, lastColumn);
    }

    static bool contains(int column, int row) { return column >= 0 && column < columns && row >= 0 && row < rows; }

private:
    static std::size_t index(int column, int row) {
        Q_ASSERT(contains(column, row));
        return static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(column);
    }
    std::vector<qint16> m_cells; // empty until the first write
};
