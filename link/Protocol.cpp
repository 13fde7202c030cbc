#include "Protocol.h"

// ---- Setting commands ---------------------------------------------------------------------------------------------

namespace {

QByteArray prefix(SelectorArray array) {
    switch (array) {
    case SelectorArray::Filter:
        return "f";
    case SelectorArray::Gain:
        return "g";
    case SelectorArray::Limit:
    case SelectorArray::LimitOnOff:
        return "l";
    case SelectorArray::Pad:
        return "p";
    case SelectorArray::Phantom:
        return "ph";
    }
    return {};
}

bool carriesNumber(SelectorArray array) {
    return array == SelectorArray::Gain || array == SelectorArray::Limit;
}

} // namespace

QByteArray settingCommand(SelectorArray array, int member, int listIndex) {
    QByteArray command = prefix(array) + QByteArray::number(member + 1) + '=';
    if (carriesNumber(array))
        command += QByteArray::number(listIndex);
    else
        command += listIndex == 0 ? "off" : "on";
    return command + "\r\n";
}

// ---- Settings request and reply -----------------------------------------------------------------------------------

namespace {

// The character at a 0-based position of the settings string, as its 8-bit code.
std::optional<int> codeAt(QByteArrayView settings, int position) {
    if (position >= settings.size())
        return std::nullopt;
    return static_cast<unsigned char>(settings[position]);
}

std::optional<int> level(std::optional<int> code, int lastIndex) {
    if (!code)
        return std::nullopt;
    const int index = *code - '0';
    if (index < -1 || index > lastIndex)
        return std::nullopt;
    return index;
}

std::optional<int> flag(std::optional<int> code) {
    if (!code)
        return std::nullopt;
    if (*code < '0' || *code > '9')
        return 0;
    const int digit = *code - '0';
    if (digit > 1)
        return std::nullopt; // only "Off" and "On" exist
    return digit;
}

} // namespace

RemoteSettings decodeRemoteSettings(QByteArrayView settings) {
    RemoteSettings result;
    for (int c = 0; c < channelCount; ++c) {
        const int group = 5 * c; // the group's first character is not read
        result.setIndex(SelectorArray::LimitOnOff, c, flag(codeAt(settings, group + 1)));
        result.setIndex(SelectorArray::Phantom, c, flag(codeAt(settings, group + 2)));
        result.setIndex(SelectorArray::Pad, c, flag(codeAt(settings, group + 3)));
        result.setIndex(SelectorArray::Filter, c, flag(codeAt(settings, group + 4)));
        result.setIndex(SelectorArray::Gain, c, level(codeAt(settings, 20 + c), 66));
        result.setIndex(SelectorArray::Limit, c, level(codeAt(settings, 24 + c), 18));
    }
    return result;
}

// ---- Receiving ----------------------------------------------------------------------------------------------------

ReceiveOutcome receiveChunk(QByteArray& rxBuffer, const QByteArray& chunk) {
    rxBuffer += chunk;
    if (QByteArrayView(chunk) == acknowledgement) {
        // A buffer longer than a settings reply is thrown away by the next chunk that is not a lone "X", whatever
        // it holds beyond its first character; so acknowledgements beyond that length are not kept, and an amplifier
        // that sends nothing but "X" cannot make the buffer grow.
        if (rxBuffer.size() > remoteSettingsReplyLength + 1)
            rxBuffer.truncate(remoteSettingsReplyLength + 1);
        return {Arrival::Acknowledged, {}};
    }
    if (!rxBuffer.startsWith('d')) {
        rxBuffer.clear();
        return {Arrival::Discarded, {}};
    }
    if (rxBuffer.size() == remoteSettingsReplyLength) {
        ReceiveOutcome outcome{Arrival::SettingsComplete, rxBuffer.right(remoteSettingsLength)};
        rxBuffer.clear();
        return outcome;
    }
    if (rxBuffer.size() > remoteSettingsReplyLength) {
        rxBuffer.clear();
        return {Arrival::Discarded, {}};
    }
    return {Arrival::Waiting, {}};
}

// ---- Port text ----------------------------------------------------------------------------------------------------

std::optional<int> portFromText(const QString& text) {
    const QString digits = text.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    int port = 0;
    for (QChar ch : digits) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
        port = port * 10 + (ch.unicode() - '0');
        if (port > 65535)
            return std::nullopt;
    }
    if (port < 1)
        return std::nullopt;
    return port;
}
