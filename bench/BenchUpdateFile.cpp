/*
 * Builds the benchmark update deterministically. records() yields each record's bytes in file
 * order, and recordLine turns them into Intel HEX text with checksum and CR LF. expectedFrames
 * pads the same bytes into 26-byte frames behind the header. Both call records() anew and agree
 * because its byte sequence restarts from the same seed on every call.
 */
#include "BenchUpdateFile.h"

#include <QByteArrayList>
#include <QtGlobal>

namespace benchupdate {

namespace {

constexpr int dataBytesPerRecord = 16;
constexpr int segmentBytes = 0x10000;

enum RecordType : quint8 { Data = 0, EndOfFile = 1, ExtendedLinearAddress = 4 };

// A record's bytes without the checksum: count, address high and low, type, data.
QByteArray recordBytes(RecordType type, int address, const QByteArray& data) {
    QByteArray bytes;
    bytes.append(char(data.size())).append(char((address >> 8) & 0xFF)).append(char(address & 0xFF)).append(char(type));
    return bytes + data;
}

// Every record line's bytes, in file order.
QByteArrayList records() {
    // Two address records and the end-of-file record leave the rest of the lines for data.
    constexpr int dataRecords = recordLineCount - 3;
    // 8189 data records of 16 bytes make 131024 bytes, under 131072, so only segments 0 and 1
    // occur.
    static_assert(dataRecords * dataBytesPerRecord <= 2 * segmentBytes, "the data fits in two segments");

    // Seeded afresh on each call, so every call produces the same data bytes.
    quint32 state = 0x2F6E2B1u; // xorshift: a fixed sequence of data bytes
    auto nextByte = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return char(state & 0xFF);
    };

    QByteArrayList list;
    int segment = -1;
    for (int index = 0; index < dataRecords; ++index) {
        const int linear = index * dataBytesPerRecord;
        // An extended linear address record goes before the first record of each segment. Index
        // 4096 has linear address 65536, which is segment 1, written as bytes 00 01; its data
        // record then carries address 0.
        if (linear / segmentBytes != segment) {
            segment = linear / segmentBytes;
            QByteArray upperAddress;
            upperAddress.append(char(segment >> 8)).append(char(segment & 0xFF));
            list << recordBytes(ExtendedLinearAddress, 0, upperAddress);
        }
        QByteArray data;
        for (int i = 0; i < dataBytesPerRecord; ++i)
            data.append(nextByte());
        list << recordBytes(Data, linear % segmentBytes, data);
    }
    list << recordBytes(EndOfFile, 0, {});
    Q_ASSERT(list.size() == recordLineCount);
    return list;
}

QByteArray recordLine(const QByteArray& bytes) {
    quint8 sum = 0;
    for (char byte : bytes)
        sum = quint8(sum + quint8(byte));
    // The checksum is the two's complement of the byte sum, so all bytes with it sum to 0 modulo
    // 256. A sum of 0x2A gives 0xD6.
    const char checksum = char(quint8(-sum));
    return ':' + (bytes + checksum).toHex().toUpper() + "\r\n";
}

} // namespace

QByteArray headerLine() {
    return QByteArrayLiteral("Vaq Systems Kavri2 bench01");
}

QByteArray recordLines() {
    QByteArray text;
    for (const QByteArray& bytes : records())
        text += recordLine(bytes);
    return text;
}

QByteArray updateFile() {
    return headerLine() + "\r\n" + recordLines();
}

QByteArray expectedFrames() {
    QByteArray frames = headerLine();
    for (const QByteArray& bytes : records())
        frames += bytes.leftJustified(frameLength, ' ');
    return frames;
}

} // namespace benchupdate
