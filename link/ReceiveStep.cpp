#include "ReceiveStep.h"

#include "SettingsCodec.h"

ReceiveOutcome receiveChunk(QByteArray& rxBuffer, const QByteArray& chunk) {
    rxBuffer += chunk;
    if (chunk == "X")
        return {Arrival::Acknowledged, {}};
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
