/*
 * Splits one fixed-size record frame into an UpdateRecord, rejecting a wrong length or a count
 * byte too large for the 22 data bytes, and notes whether the unused tail holds only spaces.
 */
#include "RecordFrame.h"

RecordFrame parseRecordFrame(QByteArrayView frame) {
    RecordFrame parsed;
    if (frame.size() != updateFrameLength) {
        parsed.error = QStringLiteral("a frame has %1 bytes, not %2").arg(frame.size()).arg(updateFrameLength);
        return parsed;
    }
    const auto count = quint8(frame[0]);
    if (count > maxRecordFrameCount) {
        parsed.error = QStringLiteral("count byte %1 is above %2").arg(count).arg(maxRecordFrameCount);
        return parsed;
    }
    parsed.valid = true;
    parsed.record.count = count;
    // Big-endian: bytes 0x12 then 0x34 give address 0x1234.
    parsed.record.address = quint16(quint8(frame[1]) << 8 | quint8(frame[2]));
    parsed.record.type = quint8(frame[3]);
    parsed.record.data = frame.sliced(4, count).toByteArray();
    for (char padding : frame.sliced(4 + count))
        if (padding != ' ')
            parsed.paddedWithSpaces = false;
    return parsed;
}
