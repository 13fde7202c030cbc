#pragma once

#include "ChangeHistory.h"
#include "HubCore.h"

#include <QObject>

#include <map>
#include <optional>

// The rack's history of confirmed changes, beside the core: each request that ends Confirmed and changed a setting
// becomes an entry (the amplifier and its channel with the channel's name then, the setting, the value before and
// after, who asked as the front and the client's address, and the scene when a recall sent it), numbered across
// restarts (KeptState keeps them in the state folder). The value before is the one last raised by the core's
// settingsChanged(), which the core raises after the end of the request that changed it. A front lists the entries
// and offers an undo: the value before, sent through the core as any change is, so every rule of the core holds.
class ChangeJournal : public QObject {
    Q_OBJECT
public:
    // At most this many entries are given at once (the page shows the newest; a script asks again after the last).
    static constexpr int mostAtOnce = 1000;

    explicit ChangeJournal(HubCore& core, int limit = ChangeHistory::defaultLimit, QObject* parent = nullptr);

    const ChangeHistory& history() const { return m_history; }
    // The entries kept from before, taken before the core starts; no signal.
    ChangeHistory& history() { return m_history; }

    // What an undo sent, or why nothing was: the entry, the amplifier's index and the command (the value before).
    struct Undo {
        std::optional<HistoryEntry> entry;
        int amplifier = -1;
        SettingCommand command;
        Submission submission;
    };
    // The entry's value before, to its one channel, as submit() takes it; refused (NotValid, with the reason) when
    // the entry is no longer kept, UnknownAmplifier when its amplifier is not in the rack now.
    Undo undo(ClientId client, quint64 entry, const QString& origin = {});

signals:
    void recorded(const HistoryEntry& entry);

private:
    void requestEnded(const RequestEnd& end);

    HubCore& m_core;
    ChangeHistory m_history;
    std::map<int, AmplifierState> m_raised; // per amplifier, the settings the core raised last
};
