#pragma once

#include <QByteArray>
#include <QIODevice>
#include <optional>

// Reads an update file line by line as 8-bit text: a CR ends a line, an LF directly after it is skipped, and a lone
// LF is part of the line. Of each line only the first `keep` bytes are kept and the rest is skipped, so that any
// file, however long its lines, is read in bounded memory.
class UpdateLineReader {
public:
    UpdateLineReader(QIODevice& device, qsizetype keep)
        : m_device(device)
        , m_keep(keep) {}

    // True once every byte of the device has been read.
    bool atEnd() const { return m_next >= m_buffer.size() && m_device.atEnd(); }
    // The next line without its line end; nothing when the end had already been reached.
    std::optional<QByteArray> readLine();

private:
    static constexpr qint64 chunkSize = 64 * 1024;

    bool fill();

    QIODevice& m_device;
    qsizetype m_keep;
    QByteArray m_buffer;
    qsizetype m_next = 0;
};
