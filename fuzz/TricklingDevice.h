#pragma once

#include <QByteArray>
#include <QIODevice>
#include <algorithm>
#include <cstring>

// A file's bytes handed out a few at a time, so that the line reader meets line ends, and CR LF pairs, split across
// reads anywhere, as a slow disk or a network share may hand them over. Open it Unbuffered, so that each read
// reaches readData.
class TricklingDevice : public QIODevice {
public:
    TricklingDevice(QByteArray bytes, qint64 step)
        : m_bytes(std::move(bytes))
        , m_step(std::max<qint64>(step, 1)) {}

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::min({maxSize, m_step, m_bytes.size() - m_offset});
        std::memcpy(data, m_bytes.constData() + m_offset, static_cast<std::size_t>(count));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_step;
    qint64 m_offset = 0;
};
