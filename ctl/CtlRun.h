#pragma once

#include "AnnouncedScan.h"
#include "CtlOptions.h"
#include "Fleet.h"
#include "ScanProgress.h"
#include "Scanner.h"
#include "SnapshotFile.h"
#include "Transcript.h"
#include "UpdateProgress.h"
#include "Watcher.h"

#include <QObject>
#include <memory>
#include <vector>

// One run of ostrel-ctl for a command line already read: checks the files first (exit status 3, nothing sent),
// then serves the amplifiers through a Fleet, prints the results and reports the exit status. watch runs until
// stop() is called. With --json, standard output is one JSON document whatever happens.
class CtlRun : public QObject {
    Q_OBJECT
public:
    explicit CtlRun(CtlOptions options, QObject* parent = nullptr);

    void start();
    // SIGINT or SIGTERM (`signalName`). It ends a watch. Any other command starts no further amplifier, lets the
    // running ones end within their timeouts, prints every result ("not started" for the rest) and ends with 130
    // (SIGINT) or 143 (SIGTERM); a second signal ends it at once, with the running ones "interrupted".
    void stop(const QString& signalName);

signals:
    void finished(int exitStatus);

private:
    void check();
    // --jobs, or fewer when the limit on open files cannot hold that many connections besides what the run holds.
    int jobsWithinDescriptorLimit() const;
    void runFleet(Fleet::JobMaker makeJob);
    void printResults();
    void finish(int exitStatus);
    // A command refused before any amplifier was reached: the message, and with --json the document that says so.
    void refuse(const QString& message, int exitStatus);
    bool prepareUpdate();
    int signalStatus() const;
    void scan();
    // scan --mdns: what the local network announces, then the tries of its amplifiers.
    void scanAnnounced();
    void startScanner(const ScanTargets& targets);
    void printScan();

    CtlOptions m_options;
    Transcript m_transcript;
    std::unique_ptr<Fleet> m_fleet;
    std::optional<Snapshot> m_snapshot;
    QByteArray m_frames;
    std::unique_ptr<UpdateProgress> m_progress;
    std::vector<std::unique_ptr<Watcher>> m_watchers;
    QString m_signal; // the first SIGINT or SIGTERM received, if any
    bool m_finished = false;
    std::unique_ptr<Scanner> m_scanner;
    std::unique_ptr<ScanProgress> m_scanProgress;
    std::unique_ptr<ServiceBrowser> m_browser;
    AnnouncedScan m_announced;
};

// A message on standard error, after the program's name.
void printMessage(const QString& message);

// With --json, the document of a run that reached no amplifier: {"error": message, "results": []}.
void printJsonError(const QString& message);
