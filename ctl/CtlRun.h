#pragma once

#include "CtlOptions.h"
#include "Fleet.h"
#include "Snapshot.h"
#include "Transcript.h"
#include "UpdateProgress.h"
#include "Watcher.h"

#include <QObject>
#include <memory>
#include <vector>

// One run of ostrel-ctl for a command line already read: checks the files first (exit status 3, nothing sent),
// then serves the amplifiers through a Fleet, prints the results and reports the exit status. watch runs until
// stop() is called.
class CtlRun : public QObject {
    Q_OBJECT
public:
    explicit CtlRun(CtlOptions options, QObject* parent = nullptr);

    void start();
    // Ends a watch; other commands run to their end.
    void stop();

signals:
    void finished(int exitStatus);

private:
    void check();
    void runFleet(Fleet::JobMaker makeJob);
    void printResults();
    void finish(int exitStatus);
    bool prepareUpdate();

    CtlOptions m_options;
    Transcript m_transcript;
    std::unique_ptr<Fleet> m_fleet;
    std::optional<Snapshot> m_snapshot;
    QByteArray m_frames;
    std::unique_ptr<UpdateProgress> m_progress;
    std::vector<std::unique_ptr<Watcher>> m_watchers;
};

// A message on standard error, after the program's name.
void printMessage(const QString& message);
