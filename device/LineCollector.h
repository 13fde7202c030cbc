#pragma once

#include <QByteArray>

// One thing found in the command stream.
struct CollectedInput {
    enum class Kind { Nothing, Line, OverlongLine, UpdateHeader };

    Kind kind = Kind::Nothing;
    QByteArray bytes; // Line: the line with its LF; OverlongLine: its first bytes; UpdateHeader: the 26 bytes
};

// Cuts the bytes of command mode into lines ending in LF, and spots the 26-byte header frame that starts an update
// (it has no line end, so it is recognised by its first 19 characters at the start of a line). A line that grows
// past 64 bytes without a line end is reported once and the rest of it, up to the next LF, is skipped, so a client
// can never make the amplifier hold more than one short line.
class LineCollector {
public:
    static constexpr int maxLineLength = 64;
    static constexpr int headerLength = 26;
    static constexpr char updateHeaderStart[] = "Vaq Systems Kavri2 ";

    // Takes one byte; returns what it completes, if anything.
    CollectedInput take(char byte);
    // Forgets a half-received line, as for a new client.
    void reset();

    bool isSkippingOverlongLine() const { return m_skipping; }

private:
    QByteArray m_pending;
    bool m_skipping = false;
};
