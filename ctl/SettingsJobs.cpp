/*
 * Implements the per-host settings commands on top of HostJob. Each start() opens the connection
 * and, in most jobs, reads the amplifier's settings through openAndReadSettings(). It then fills
 * m_result's JSON fields and text lines and ends with closeAndFinish(), or ends early through
 * failWith() or failFromClient(). ChangingJob sends a list of changes one command at a time,
 * chaining each send from the previous acknowledgement, and then hands control back through a
 * stored callback. Restore and diff both measure the amplifier against the snapshot's entry for
 * the host with changesToMatch(), so a change's index there is the snapshot's value.
 */
#include "SettingsJobs.h"

#include "Protocol.h"
#include "SettingNames.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSaveFile>

#include <algorithm>

namespace {

QString changeList(const QList<SettingChange>& changes) {
    QStringList texts;
    for (const SettingChange& change : changes)
        texts << settingText(change);
    return texts.join(QStringLiteral(", "));
}

QJsonArray changeArray(const QList<SettingChange>& changes) {
    QJsonArray array;
    for (const SettingChange& change : changes)
        array << settingText(change);
    return array;
}

} // namespace

// "amplifier" is the value just read, and "snapshot" is the index the change carries, which
// changesToMatch() took from the snapshot.
QJsonArray differencesJson(const QList<SettingChange>& changes, const RemoteSettings& actual) {
    QJsonArray differences;
    for (const SettingChange& change : changes) {
        differences << QJsonObject{
            {QStringLiteral("setting"), settingName(change.array, change.member)},
            {QStringLiteral("amplifier"), jsonValue(change.array, actual.index(change.array, change.member))},
            {QStringLiteral("snapshot"), jsonValue(change.array, change.index)},
        };
    }
    return differences;
}

QStringList differenceLines(const QString& host, const QList<SettingChange>& changes, const RemoteSettings& actual) {
    QStringList lines;
    for (const SettingChange& change : changes) {
        // If the amplifier gave no value for the setting, it is shown as "unknown".
        const std::optional<int> now = actual.index(change.array, change.member);
        lines << QStringLiteral("%1: %2 is %3, the snapshot has %4")
                     .arg(host, settingName(change.array, change.member),
                          now && *now >= 0 ? valueText(change.array, *now) : QStringLiteral("unknown"),
                          valueText(change.array, change.index));
    }
    return lines;
}

void GetJob::start() {
    openAndReadSettings([this] {
        // The raw reply is kept as Latin-1 text beside its decoded, named form.
        const QByteArray raw = m_client.settings();
        const RemoteSettings settings = decodeRemoteSettings(raw);
        m_result.ok = true;
        m_result.fields[QStringLiteral("settings")] = namedSettings(settings);
        m_result.fields[QStringLiteral("raw")] = QString::fromLatin1(raw);
        m_result.lines << QStringLiteral("%1  %2").arg(m_result.host, QString::fromLatin1(raw));
        m_result.lines << settingsTable(settings);
        closeAndFinish();
    });
}

void ChangingJob::sendChanges(const QList<SettingChange>& changes, std::function<void()> then) {
    // The list and callback are kept as members because every send completes after this call has
    // returned.
    m_sending = changes;
    m_then = std::move(then);
    sendFrom(0);
}

void ChangingJob::sendFrom(qsizetype next) {
    // Rewritten before each send with the first `next` changes, the ones already acknowledged. If
    // the third command fails, "changed" still lists the first two.
    m_result.fields[QStringLiteral("changed")] = changeArray(m_sending.first(next));
    // Once all are acknowledged, `then` runs; with an empty list it runs at once.
    if (next == m_sending.size())
        return m_then();
    const SettingChange& change = m_sending[next];
    // The next command goes out only from this callback, so at most one command is outstanding.
    m_client.sendCommand(settingCommand(change.array, change.member, change.index), [this, next](bool ok) {
        if (!ok)
            return failFromClient();
        sendFrom(next + 1);
    });
}

void SetJob::start() {
    const bool steps = std::any_of(m_options.changes.cbegin(), m_options.changes.cend(),
                                   [](const SettingChange& change) { return change.step != 0; });
    // Absolute values need nothing from the amplifier, so the connection is only opened and no
    // settings are read.
    if (!steps) {
        m_client.open([this](bool ok) {
            if (!ok)
                return failFromClient();
            send(m_options.changes);
        });
        return;
    }
    // A step is taken from what this amplifier holds now.
    openAndReadSettings([this] {
        QString error;
        const QList<SettingChange> changes =
            stepsTaken(m_options.changes, decodeRemoteSettings(m_client.settings()), error);
        if (!error.isEmpty())
            return failWith(error);
        send(changes);
    });
}

void SetJob::send(const QList<SettingChange>& changes) {
    // The changes are captured by value because the lambda runs after the caller's list may be
    // gone.
    sendChanges(changes, [this, changes] {
        m_result.ok = true;
        m_result.lines << QStringLiteral("%1: set %2").arg(m_result.host, changeList(changes));
        closeAndFinish();
    });
}

QString notKeptText(const Snapshot& snapshot, const QString& host) {
    QStringList hosts;
    for (const SnapshotAmplifier& kept : snapshot.amplifiers)
        hosts << kept.host;
    return QStringLiteral("%1 is not in the snapshot, which holds %2").arg(host, hosts.join(QStringLiteral(", ")));
}

void SaveJob::start() {
    openAndReadSettings([this] {
        Snapshot snapshot;
        snapshot.time = QDateTime::currentDateTimeUtc();
        // The snapshot keeps both the decoded settings and the raw string exactly as read.
        SnapshotAmplifier kept{{}, m_result.host, decodeRemoteSettings(m_client.settings()), m_client.settings()};
        m_result.fields[QStringLiteral("settings")] = namedSettings(kept.settings);
        m_result.fields[QStringLiteral("raw")] = QString::fromLatin1(kept.raw);
        snapshot.amplifiers << kept;
        m_result.fields[QStringLiteral("file")] = m_options.file;
        // QSaveFile writes to a temporary file and replaces the target only on commit(), so a
        // failed write leaves any existing file as it was.
        QSaveFile file(m_options.file);
        if (!file.open(QIODevice::WriteOnly) || file.write(snapshotJson(snapshot)) < 0 || !file.commit())
            return failWith(QStringLiteral("cannot write %1: %2").arg(m_options.file, file.errorString()));
        m_result.ok = true;
        m_result.lines << QStringLiteral("%1: saved to %2").arg(m_result.host, m_options.file);
        closeAndFinish();
    });
}

void RestoreJob::start() {
    // A host absent from the snapshot fails before any connection is opened; m_kept points into
    // m_snapshot, which the job holds by reference.
    if (!(m_kept = m_snapshot.forHost(m_result.host)))
        return failWith(notKeptText(m_snapshot, m_result.host));
    openAndReadSettings([this] {
        m_changes = changesToMatch(m_kept->settings, decodeRemoteSettings(m_client.settings()));
        m_result.fields[QStringLiteral("changed")] = QJsonArray(); // also when nothing may be sent
        const QList<int> phantom = phantomChannels(m_changes);
        // The check comes before any command, so a phantom difference blocks every other change to
        // this amplifier too. Differences on channels 2 and 4 read "channels 2, 4".
        if (!phantom.isEmpty() && !m_options.allowPhantom) {
            return failWith(QStringLiteral("phantom power differs on channel%1 %2; nothing was sent (restore "
                                           "with --allow-phantom to change it)")
                                .arg(phantom.size() > 1 ? QStringLiteral("s") : QString(), channelList(phantom)),
                            ExitUsage);
        }
        sendChanges(m_changes, [this] { checkRestored(); });
    });
}

void RestoreJob::checkRestored() {
    // The settings are read again after the sends, so success means the amplifier now matches, not
    // only that each command was acknowledged.
    m_client.readSettings([this](bool ok) {
        if (!ok)
            return failFromClient();
        const RemoteSettings now = decodeRemoteSettings(m_client.settings());
        const QList<SettingChange> remaining = changesToMatch(m_kept->settings, now);
        m_result.fields[QStringLiteral("differences")] = differencesJson(remaining, now);
        if (!remaining.isEmpty()) {
            m_result.lines << differenceLines(m_result.host, remaining, now);
            return failWith(
                QStringLiteral("still differs from the snapshot after the restore: %1").arg(changeList(remaining)));
        }
        m_result.ok = true;
        // An empty m_changes means nothing was sent because the amplifier already matched.
        m_result.lines << (m_changes.isEmpty()
                               ? QStringLiteral("%1: already matches the snapshot").arg(m_result.host)
                               : QStringLiteral("%1: restored %2").arg(m_result.host, changeList(m_changes)));
        closeAndFinish();
    });
}

void DiffJob::start() {
    const SnapshotAmplifier* kept = m_snapshot.forHost(m_result.host);
    if (!kept)
        return failWith(notKeptText(m_snapshot, m_result.host));
    // The pointer into m_snapshot is captured by value; the snapshot itself is held by reference
    // and has to outlive the job.
    openAndReadSettings([this, kept] {
        const RemoteSettings now = decodeRemoteSettings(m_client.settings());
        const QList<SettingChange> differences = changesToMatch(kept->settings, now);
        m_result.ok = true;
        m_result.fields[QStringLiteral("differences")] = differencesJson(differences, now);
        if (differences.isEmpty())
            m_result.lines << QStringLiteral("%1: matches the snapshot").arg(m_result.host);
        else
            m_result.lines << differenceLines(m_result.host, differences, now);
        // ok stays true, since a difference is a result, but the exit status tells whether any
        // were found.
        m_result.status = differences.isEmpty() ? ExitDone : ExitFailed;
        closeAndFinish();
    });
}
