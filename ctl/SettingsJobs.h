#pragma once

#include "HostJob.h"
#include "SnapshotFile.h"

// get: the amplifier's settings, as a table or in named form with the raw string.
class GetJob : public HostJob {
    Q_OBJECT
public:
    using HostJob::HostJob;
    void start() override;
};

// A job that changes settings: one setting command at a time, each waiting for its "X". The result's "changed"
// lists the settings acknowledged so far, also when a later one fails.
class ChangingJob : public HostJob {
    Q_OBJECT
protected:
    using HostJob::HostJob;
    // Sends each change in turn, then runs `then`; a failure on the way ends the job.
    void sendChanges(const QList<SettingChange>& changes, std::function<void()> then);

private:
    void sendFrom(qsizetype next);

    QList<SettingChange> m_sending;
    std::function<void()> m_then;
};

// set: each SETTING in turn; with a step among them, the settings are read first and each step taken from them.
class SetJob : public ChangingJob {
    Q_OBJECT
public:
    using ChangingJob::ChangingJob;
    void start() override;

private:
    void send(const QList<SettingChange>& changes);
};

// save: the amplifier's settings into a snapshot file.
class SaveJob : public HostJob {
    Q_OBJECT
public:
    using HostJob::HostJob;
    void start() override;
};

// restore: only the settings that differ from the snapshot, then the settings read back and compared. A phantom
// power change without --allow-phantom sends nothing at all to that amplifier.
class RestoreJob : public ChangingJob {
    Q_OBJECT
public:
    RestoreJob(const HostAddress& host, const CtlOptions& options, const Transcript& transcript,
               const Snapshot& snapshot)
        : ChangingJob(host, options, transcript)
        , m_snapshot(snapshot) {}
    void start() override;

private:
    void checkRestored();

    const Snapshot& m_snapshot;
    const SnapshotAmplifier* m_kept = nullptr; // the snapshot's amplifier for this host
    QList<SettingChange> m_changes;
};

// diff: where the amplifier differs from the snapshot. A difference is a result, not a failure, but the command then
// ends with status 1.
class DiffJob : public HostJob {
    Q_OBJECT
public:
    DiffJob(const HostAddress& host, const CtlOptions& options, const Transcript& transcript, const Snapshot& snapshot)
        : HostJob(host, options, transcript)
        , m_snapshot(snapshot) {}
    void start() override;

private:
    const Snapshot& m_snapshot;
};

// Why the snapshot holds nothing for the host (see Snapshot::forHost), in words.
QString notKeptText(const Snapshot& snapshot, const QString& host);

// The differences between an amplifier and a snapshot: JSON objects {"setting", "amplifier", "snapshot"} and lines.
QJsonArray differencesJson(const QList<SettingChange>& changes, const RemoteSettings& actual);
QStringList differenceLines(const QString& host, const QList<SettingChange>& changes, const RemoteSettings& actual);
