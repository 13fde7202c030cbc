#pragma once

#include <QByteArray>
#include <QString>

// --verbose: every byte sent to and received from an amplifier, one line per send or received chunk on standard
// error, as "HOST > text" and "HOST < text" with the bytes escaped as escapedBytes writes them (\r, \n, \xNN).
// An update is written one 26-byte frame per line.
class Transcript {
public:
    explicit Transcript(bool enabled)
        : m_enabled(enabled) {}

    bool enabled() const { return m_enabled; }
    void sent(const QString& host, const QByteArray& bytes, int lineLength = 0) const;
    void received(const QString& host, const QByteArray& bytes) const;

private:
    bool m_enabled;
};
