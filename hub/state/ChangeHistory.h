#pragma once

#include "DeviceCommand.h"
#include "StateFileFormat.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

// One confirmed change of the rack, as the history keeps it.
struct HistoryEntry {
    quint64 seq = 0;     // one more than the entry before it, from 1, across restarts of the hub
    QDateTime time;      // when the amplifier confirmed it, UTC
    QString amplifier;   // the amplifier's name
    int channel = 1;     // 1 to 4
    QString channelName; // the channel's name then; "" for none
    ChannelSetting setting = ChannelSetting::Gain;
    int before = 0; // the value before and after: the level, or 0 for off and 1 for on
    int after = 0;
    QString who;   // who asked, as the front and the client's address ("web 127.0.0.1")
    QString scene; // the scene whose recall made it; "" for none

    bool operator==(const HistoryEntry&) const = default;
};

// {"seq": 7, "time": "2026-12-14T17:02:03.250Z", "amplifier": "stage-left", "channel": 2, "channelName": "Kick In",
//  "setting": "gain", "before": 30, "after": 36, "who": "web 127.0.0.1", "scene": ""}: one entry as the history file
// keeps it and the hub's interfaces give it (a switch's values as false and true).
QJsonObject historyEntryJson(const HistoryEntry& entry);

// The rack's last confirmed changes, oldest first, at most `limit` of them: each new one past the limit drops the
// oldest. The file "history.json" holds them all, {"entries": [...]}, written whole like every state file: at 10,000
// entries it is about 2.5 MB, which the writer's thread writes at most once a second while changes come, and an
// append-only file would need a reader that takes a torn last line, which no other state file needs. So that the
// event loop never spends long on it, each entry is made into its JSON line once, when it is recorded, and the file's
// bytes are those lines joined.
class ChangeHistory {
public:
    static constexpr int defaultLimit = 10000;

    explicit ChangeHistory(int limit = defaultLimit);

    // Numbers the entry (one after the last) and keeps it; the entry as kept.
    const HistoryEntry& record(HistoryEntry entry);
    // The entries after seq, oldest first, at most `most` of the newest of them.
    QList<HistoryEntry> after(quint64 seq, int most) const;
    // The entry of that number, while it is kept.
    std::optional<HistoryEntry> entry(quint64 seq) const;
    quint64 lastSeq() const { return m_lastSeq; }
    int size() const { return int(m_entries.size()); }

    // The whole file, format and version included.
    QByteArray fileBytes() const;
    // Takes the content of a history file, strictly: every entry whole and valid, their numbers rising; the whole
    // history or nothing, with why in `error`. Of more entries than the limit, the newest are kept.
    bool take(const QJsonObject& content, QString& error);

private:
    struct Kept {
        HistoryEntry entry;
        QByteArray line; // its compact JSON
    };
    void keep(const HistoryEntry& entry);

    int m_limit;
    std::deque<Kept> m_entries;
    quint64 m_lastSeq = 0;
};

const StateFileFormat& changeHistoryFormat();
