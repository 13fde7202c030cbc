#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// One record of an update as it travels in a record frame: the Intel HEX record without its checksum.
struct UpdateRecord {
    static constexpr quint8 dataType = 0;
    static constexpr quint8 endOfFileType = 1;

    quint8 count = 0; // the count byte; data holds that many bytes
    quint16 address = 0;
    quint8 type = 0;
    QByteArray data;

    bool operator==(const UpdateRecord&) const = default;
};

// One update as the amplifier received it, from its header frame to its end.
struct ReceivedUpdate {
    enum class End { EndOfFileRecord, Idle, ClientLeft };

    QByteArray header;            // the 26 bytes of the header frame
    QList<UpdateRecord> records;  // in arrival order, the end-of-file record included
    int frames = 1;               // every 26-byte frame, the header frame included
    int invalidFrames = 0;        // record frames that could not be read (count byte above 22)
    int unpaddedFrames = 0;       // record frames whose bytes after the data were not all spaces
    int droppedRecords = 0;       // records beyond the number the amplifier keeps
    int incompleteFrameBytes = 0; // bytes of a last frame that never got its 26 bytes
    End end = End::EndOfFileRecord;
};
