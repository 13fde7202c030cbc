/*
 * Splits command-mode bytes, fed one at a time, into LF-ended lines, 26-byte update header frames
 * and overlong-line reports, keeping the half-received line in m_pending until it completes.
 */
#include "LineCollector.h"

#include <utility>

namespace {

// sizeof counts the string's closing NUL, so this is 19, the characters that mark a header.
constexpr qsizetype headerStartLength = sizeof(LineCollector::updateHeaderStart) - 1;

} // namespace

CollectedInput LineCollector::take(char byte) {
    if (m_skipping) {
        if (byte == '\n')
            m_skipping = false;
        return {};
    }
    m_pending += byte;
    if (m_pending.size() >= headerStartLength && m_pending.startsWith(updateHeaderStart)) {
        // Inside a header frame every byte counts, line ends included, until its 26 bytes are in.
        if (m_pending.size() < headerLength)
            return {};
        return {CollectedInput::Kind::UpdateHeader, std::exchange(m_pending, QByteArray())};
    }
    if (byte == '\n')
        return {CollectedInput::Kind::Line, std::exchange(m_pending, QByteArray())};
    // The 65th byte without an LF trips this, so the report carries 65 bytes.
    if (m_pending.size() > maxLineLength) {
        m_skipping = true;
        return {CollectedInput::Kind::OverlongLine, std::exchange(m_pending, QByteArray())};
    }
    return {};
}

void LineCollector::reset() {
    m_pending.clear();
    m_skipping = false;
}
