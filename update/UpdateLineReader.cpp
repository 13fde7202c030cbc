#include "UpdateLineReader.h"

#include <algorithm>
#include <cstring>

bool UpdateLineReader::fill() {
    if (m_next < m_buffer.size())
        return true;
    m_next = 0;
    m_buffer.clear();
    if (m_tooLarge)
        return false;
    // One byte beyond the cap tells a device of exactly maxBytes from a larger one.
    m_buffer = m_device.read(std::min(chunkSize, m_maxBytes + 1 - m_read));
    m_read += m_buffer.size();
    if (m_read > m_maxBytes) {
        m_tooLarge = true;
        m_buffer.clear();
    }
    return !m_buffer.isEmpty();
}

std::optional<QByteArray> UpdateLineReader::readLine() {
    if (!fill())
        return std::nullopt;
    QByteArray line;
    while (fill()) {
        // The bytes up to the next CR of the chunk go into the line in one piece: a byte at a time costs an append
        // per byte, several times the rest of the import.
        const char* start = m_buffer.constData() + m_next;
        const qsizetype available = m_buffer.size() - m_next;
        const auto* cr = static_cast<const char*>(std::memchr(start, '\r', std::size_t(available)));
        const qsizetype length = cr ? cr - start : available;
        const qsizetype kept = std::min(length, m_keep - line.size());
        if (kept > 0 && line.isEmpty())
            line = QByteArray(start, kept); // the usual case: one allocation of the right size
        else if (kept > 0)
            line.append(start, kept);
        m_next += length;
        if (cr) {
            ++m_next;
            if (fill() && m_buffer.at(m_next) == '\n')
                ++m_next;
            break;
        }
    }
    return line;
}
