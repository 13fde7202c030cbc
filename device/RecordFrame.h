#pragma once

#include "UpdateRecord.h"

#include <QByteArrayView>
#include <QString>

constexpr int updateFrameLength = 26;
constexpr int maxRecordFrameCount = 22;

// A record frame read: the record, or why the frame holds none.
struct RecordFrame {
    UpdateRecord record;
    bool valid = false;
    bool paddedWithSpaces = true; // the 22 - count bytes after the data are all spaces, as the program sends them
    QString error;
};

// Reads one 26-byte record frame: count byte c, address high, address low, type, c data bytes, 22 - c spaces.
// A count byte above 22 cannot fit a frame and makes the frame invalid.
RecordFrame parseRecordFrame(QByteArrayView frame);
