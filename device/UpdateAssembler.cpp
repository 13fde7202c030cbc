/*
 * Cuts the byte stream after a header frame into 26-byte record frames, parses each with
 * parseRecordFrame and collects the records, counters and problem lines in m_update and
 * m_problems; take() stops at the end-of-file record, and end() closes an update that never got
 * one.
 */
#include "UpdateAssembler.h"

#include "RecordFrame.h"

#include <utility>

UpdateAssembler::UpdateAssembler(QByteArray header) {
    m_update.header = std::move(header);
}

qsizetype UpdateAssembler::take(QByteArrayView bytes) {
    qsizetype taken = 0;
    while (taken < bytes.size() && !m_complete) {
        // A frame that lies whole in the bytes is read where it lies; only one split between reads is gathered.
        if (m_frame.isEmpty() && bytes.size() - taken >= updateFrameLength) {
            takeFrame(bytes.sliced(taken, updateFrameLength));
            taken += updateFrameLength;
            continue;
        }
        // Example: 40 bytes with nothing gathered give one frame read in place and 14 gathered; a
        // later read of 30 completes it with 12 and gathers the other 18.
        const qsizetype wanted = std::min<qsizetype>(updateFrameLength - m_frame.size(), bytes.size() - taken);
        m_frame += bytes.sliced(taken, wanted);
        taken += wanted;
        if (m_frame.size() == updateFrameLength) {
            // m_frame is emptied before parsing so the next pass can use the in-place path.
            const QByteArray whole = std::exchange(m_frame, QByteArray());
            takeFrame(whole);
        }
    }
    return taken;
}

void UpdateAssembler::takeFrame(QByteArrayView bytes) {
    const RecordFrame frame = parseRecordFrame(bytes);
    // frames starts at 1 for the header, so the first record frame is number 2.
    const int number = ++m_update.frames;
    if (!frame.valid) {
        ++m_update.invalidFrames;
        m_problems << QStringLiteral("frame %1 is invalid: %2").arg(number).arg(frame.error);
        return;
    }
    if (!frame.paddedWithSpaces) {
        ++m_update.unpaddedFrames;
        m_problems << QStringLiteral("frame %1 has bytes other than spaces after its data").arg(number);
    }
    // Past maxRecords the record is only counted, yet an end-of-file record still completes the
    // update below.
    if (m_update.records.size() < maxRecords)
        m_update.records << frame.record;
    else
        ++m_update.droppedRecords;
    if (frame.record.type == UpdateRecord::endOfFileType) {
        m_update.end = ReceivedUpdate::End::EndOfFileRecord;
        m_complete = true;
    }
}

void UpdateAssembler::end(ReceivedUpdate::End reason) {
    if (m_complete)
        return;
    m_update.incompleteFrameBytes = int(m_frame.size());
    m_frame.clear();
    m_update.end = reason;
    m_complete = true;
}

QStringList UpdateAssembler::takeFrameProblems() {
    return std::exchange(m_problems, QStringList());
}
