#pragma once

#include <QByteArray>
#include <QIODevice>
#include <optional>

// Reads an update file line by line as 8-bit text: a CR ends a line, an LF directly after it is skipped, and a lone
// LF is part of the line. Of each line only the first `keep` bytes are kept and the rest is skipped, so that any
// file, however long its lines, is read in bounded memory; and no more than `maxBytes` of the device are read, so
// that a device without end (/dev/zero, a pipe that never closes its end) ends the reading too.
class UpdateLineReader {
public:
    UpdateLineReader(QIODevice& device, qsizetype keep, qint64 maxBytes)
        : m_device(device)
        , m_keep(keep)
        , m_maxBytes(maxBytes) {}

    // True once every byte of the device has been read, or the device holds more than maxBytes. It reads on to find
    // out: a pipe's atEnd() says only that nothing is buffered yet.
    bool atEnd() { return !fill(); }
    // The next line without its line end; nothing when the end had already been reached.
    std::optional<QByteArray> readLine();
    // True once the device has given more than maxBytes; the reading then ends in the middle of a line.
    bool tooLarge() const { return m_tooLarge; }

private:
    static constexpr qint64 chunkSize = 64 * 1024;

    bool fill();

    QIODevice& m_device;
    qsizetype m_keep;
    qint64 m_maxBytes;
    qint64 m_read = 0;
    bool m_tooLarge = false;
    QByteArray m_buffer;
    qsizetype m_next = 0;
};
