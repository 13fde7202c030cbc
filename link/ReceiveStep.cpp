#include "ReceiveStep.h"

#include "SettingsCodec.h"

ReceiveOutcome receiveChunk(QByteArray& rxBuffer, const QByteArray& chunk) {
    rxBuffer += chunk;
    if (chunk == "X") {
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
