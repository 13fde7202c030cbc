#pragma once

#include <QByteArray>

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
