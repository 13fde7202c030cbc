#pragma once

#include "HostJob.h"
#include "UpdateProgress.h"

// update: connect, read the settings (the proof that the amplifier answers, kept in the result), send the header
// frame and the record frames exactly as the window builds them, wait until TCP has delivered them all, close.
// The result names one of "delivered", "not answering", "refused", "lost link after N of M bytes".
class UpdateJob : public HostJob {
    Q_OBJECT
public:
    UpdateJob(const HostAddress& host, const CtlOptions& options, const Transcript& transcript,
              const QByteArray& frames, UpdateProgress& progress)
        : HostJob(host, options, transcript)
        , m_frames(frames)
        , m_progress(progress) {}
    void start() override;
    HostResult interruptedResult() const override;

private:
    void end(const QString& outcome, bool ok);

    const QByteArray m_frames;
    UpdateProgress& m_progress;
};

// The outcome column of the update's result table, from the job's fields; for an amplifier that was never started,
// "not started".
QString updateOutcome(const HostResult& result);
