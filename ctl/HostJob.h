#pragma once

#include "AmplifierClient.h"
#include "CtlOptions.h"
#include "Transcript.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <functional>

// What one command came to on one amplifier.
struct HostResult {
    QString host; // exactly as the HOST was written
    bool ok = false;
    QString error;      // why not ok; empty when ok
    QJsonObject fields; // the command's own fields for --json
    QStringList lines;  // the command's lines on standard output, without --json
    int status = ExitDone;
};

// The result of an amplifier that a stopped run never started.
HostResult notStartedResult(const QString& host);

// What an unfinished job's result says: "interrupted" and "not started".
extern const QString interruptedText;
extern const QString notStartedText;

// The work of one command on one amplifier, over a connection of its own. A job runs once: start(), then finished()
// when it is over, whatever the outcome; it never stops another.
class HostJob : public QObject {
    Q_OBJECT
public:
    HostJob(const HostAddress& host, const CtlOptions& options, const Transcript& transcript);

    virtual void start() = 0;
    const HostResult& result() const { return m_result; }
    // The result as it stands when the run is ended at once, before the job could finish.
    virtual HostResult interruptedResult() const;

signals:
    void finished();

protected:
    // The client's failure as the result's error; then the job ends.
    void failFromClient();
    void failWith(const QString& error, int status = ExitFailed);
    // Closes the connection the orderly way, then ends the job as it stands.
    void closeAndFinish();
    // Connects and reads the amplifier's settings, then runs `then`; a failure on the way ends the job.
    void openAndReadSettings(std::function<void()> then);

    const CtlOptions& m_options;
    AmplifierClient m_client;
    HostResult m_result;
};
