#pragma once

// The amplifier's byte-level protocol as pure functions: what the program sends, how it reads what comes back, and
// the port text the operator types. Nothing here needs a window or the link object, so any program that talks to an
// amplifier can use it with Qt Core alone.

#include "SelectorArray.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

// ---- Setting commands ---------------------------------------------------------------------------------------------

// The line that tells the amplifier the new list index of one selector: a prefix, the channel number, the value and
// CR LF, e.g. "ph4=on\r\n" or "g2=66\r\n". On/off selectors send "=off" for index 0 and "=on" for any other; Gain and
// Limit send the index in decimal. Limit and LimitOnOff share the prefix "l"; the value tells them apart. The amplifier
// answers each with a lone "X".
QByteArray settingCommand(SelectorArray array, int member, int listIndex);

// ---- Settings request and reply -----------------------------------------------------------------------------------

// The settings request, and the reply to it: "d", three characters that are not read, then the 28-character
// settings string. The string holds one group of five characters per channel (one not read, then the limiter,
// phantom, pad and filter flags), then the four gains and the four limits, one character each.
inline constexpr QByteArrayView settingsRequest{"dump\r\n"};
inline constexpr int remoteSettingsReplyLength = 32;
inline constexpr int remoteSettingsLength = 28;

// The list index the amplifier reports for each selector; nothing where the string gives a value outside the
// selector's list, so that selector keeps its current entry.
class RemoteSettings {
public:
    std::optional<int> index(SelectorArray array, int member) const { return m_indexes[slot(array, member)]; }
    void setIndex(SelectorArray array, int member, std::optional<int> index) { m_indexes[slot(array, member)] = index; }

private:
    static std::size_t slot(SelectorArray array, int member) {
        return static_cast<std::size_t>(array) * channelCount + static_cast<std::size_t>(member);
    }
    std::array<std::optional<int>, 6 * channelCount> m_indexes;
};

// Levels (Gain, Limit) are the character code minus 48, so "0" is 0, "B" is 18, "r" is 66 and "/" is -1 (no entry
// chosen). Flags are the character's value as a decimal digit, 0 for a character that is not a digit. A string
// shorter than 28 characters leaves the selectors it does not reach without a value.
RemoteSettings decodeRemoteSettings(QByteArrayView settings);

// ---- Receiving ----------------------------------------------------------------------------------------------------

// The amplifier's acknowledgement of a setting command, a chunk of exactly this text.
inline constexpr QByteArrayView acknowledgement{"X"};

// What one received chunk did to RxBuffer.
enum class Arrival {
    Acknowledged,     // the chunk was a lone "X"
    Discarded,        // RxBuffer did not begin with "d", or grew beyond a settings reply; it was cleared
    SettingsComplete, // RxBuffer held a whole settings reply; its settings string is handed on, the buffer cleared
    Waiting,          // a settings reply has begun and waits for more characters
};

struct ReceiveOutcome {
    Arrival arrival = Arrival::Waiting;
    QByteArray settings; // the 28 characters, with SettingsComplete only
};

// Appends the chunk to RxBuffer and sorts out what it means. A lone "X" acknowledges a setting command and stays in
// the buffer (as far as the buffer is no longer than a settings reply and one character), and on that arrival the
// length of the buffer is not looked at; any other text must begin with "d" and is applied at exactly 32
// characters. So "X" CR LF is no acknowledgement, and a reply behind acknowledgements that are still in the buffer
// is thrown away with them.
ReceiveOutcome receiveChunk(QByteArray& rxBuffer, const QByteArray& chunk);

// ---- Port text ----------------------------------------------------------------------------------------------------

// The port typed in txtPort as a TCP port: a whole number from 1 to 65535, blanks around it allowed. Anything else
// gives nothing, and the connect sequence tells the operator.
std::optional<int> portFromText(const QString& text);
