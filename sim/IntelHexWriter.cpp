/*
 * Turns update records into Intel HEX text, writing each byte as two upper-case digits while a
 * running byte sum collects that line's checksum.
 */
#include "IntelHexWriter.h"

namespace {

void appendHexByte(QByteArray& text, quint8 value, quint8& sum) {
    static constexpr char digits[] = "0123456789ABCDEF";
    text += digits[value >> 4];
    text += digits[value & 0x0F];
    sum = quint8(sum + value);
}

} // namespace

QByteArray writeIntelHex(const QList<UpdateRecord>& records) {
    QByteArray text;
    for (const UpdateRecord& record : records) {
        quint8 sum = 0;
        text += ':';
        appendHexByte(text, record.count, sum);
        appendHexByte(text, quint8(record.address >> 8), sum);
        appendHexByte(text, quint8(record.address & 0xFF), sum);
        appendHexByte(text, record.type, sum);
        for (char byte : record.data)
            appendHexByte(text, quint8(byte), sum);
        quint8 ignored = 0;
        // The checksum is the two's complement of the sum: a sum of 0x10 gives 0xF0, so all bytes
        // of the line add to zero modulo 256.
        appendHexByte(text, quint8(-sum), ignored);
        text += "\r\n";
    }
    return text;
}
