#pragma once

#include "UpdateRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

// Rebuilds one update from the record frames that follow its header frame. The frames may arrive cut anywhere; the
// update is complete at the end-of-file record, or when the caller ends it (idle line, client gone).
class UpdateAssembler {
public:
    // Far more than the 8192 record rows an update file can hold; records beyond are counted, not kept.
    static constexpr int maxRecords = 65536;

    explicit UpdateAssembler(QByteArray header = {});

    // Takes bytes up to the end of the end-of-file record's frame and returns how many it took; bytes after that
    // belong to command mode again.
    qsizetype take(QByteArrayView bytes);
    bool isComplete() const { return m_complete; }
    // Ends the update early for the given reason; a partial last frame is counted as incomplete.
    void end(ReceivedUpdate::End reason);

    const ReceivedUpdate& update() const { return m_update; }
    // One line per frame that was not as the program sends it, in arrival order, since the last call.
    QStringList takeFrameProblems();

private:
    void takeFrame(QByteArrayView bytes);

    ReceivedUpdate m_update;
    QByteArray m_frame;
    bool m_complete = false;
    QStringList m_problems;
};
