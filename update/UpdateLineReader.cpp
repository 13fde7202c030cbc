#include "UpdateLineReader.h"

bool UpdateLineReader::fill() {
    if (m_next < m_buffer.size())
        return true;
    m_buffer = m_device.read(chunkSize);
    m_next = 0;
    return !m_buffer.isEmpty();
}

std::optional<QByteArray> UpdateLineReader::readLine() {
    if (!fill())
        return std::nullopt;
    QByteArray line;
    while (fill()) {
        const char byte = m_buffer.at(m_next++);
        if (byte == '\r') {
            if (fill() && m_buffer.at(m_next) == '\n')
                ++m_next;
            break;
        }
        if (line.size() < m_keep)
            line.append(byte);
    }
    return line;
}
