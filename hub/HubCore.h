#pragma once

// The hub's core: the one place that holds each amplifier's link, request queue and confirmed settings, and the
// rules about them. A front (the amplifier-protocol front, the browser front, the OSC front) only translates between
// its clients' protocol and the calls and signals below; it keeps no settings and makes no rule of its own about
// queues, confirmations or pushes.
//
// For a front author:
// - Amplifiers are numbered 0 .. amplifierCount() - 1 in configuration order (the operator counts from 1: number
//   k is index k - 1). findAmplifier() takes a name or a number as a client types it. An index stays the same
//   amplifier's for the whole run, through every reading of the configuration (see below).
// - A client joins with joinClient() and gets a ClientId that tags its requests and the events they cause; a client
//   joined for one amplifier counts towards that amplifier's fair share only, one joined with allAmplifiers towards
//   every amplifier's. Call leaveClient() when it goes; requests it has queued are still carried out (the operator
//   sent them), and their ends still arrive with its id, which the front then ignores.
// - submit() asks for one setting (SettingCommand from device/DeviceCommand.h: channel 1..4, setting, value). It
//   either refuses at once (Submission::refusal says why; no signal follows) or accepts, and then requestEnded()
//   comes exactly once for that RequestId: Confirmed when the amplifier's "X" arrived, Unanswered when it did not
//   within 2 s (or the link broke after sending), Refused when it was never sent (link lost, update begun, stop),
//   Superseded when a newer change to the same setting (channel and row), from any client, took its place while it
//   waited. A front shows Superseded as no fault: the newer value is the one the amplifier gets.
// - The queue is one FIFO per amplifier of at most queueLimit waiting requests, with one request in flight. Fair
//   share: a client may hold at most queueLimit / n of an amplifier's waiting places (at least one), n being the
//   number of clients joined for that amplifier; so a client that floods commands fills only its share and every
//   other client still finds room. The queue holds at most one change per setting: a change that replaces a waiting
//   one needs no free place, and counts against the client's share only when the one it replaces was another's.
// - settingsChanged() is raised whenever an amplifier's settings differ from what was last raised: after an "X"
//   (cause = that request and its client; the settings are read again right after, before anything else is sent),
//   and when a read finds a difference (cause = noRequest: a change at the amplifier itself, or by something that is
//   not a client of this hub). Only a different setting counts, never the characters of the reply that carry none.
//   AmplifierSettings::reply is the 32-character settings reply, ready to pass to a client as the amplifier's answer
//   to "dump". changedBy() says in words who caused the settings last raised, for a front that shows it.
// - The "X" is the amplifier's word, not proof: the read right after it is compared with what was asked. When the
//   amplifier did not apply a change, settingsChanged() brings the real settings (cause noRequest) and then
//   changeNotApplied() says which request it was, what was asked and what the amplifier holds; the log says
//   "acknowledged but not applied". The request itself has ended Confirmed by then; a front that can tells the
//   requester (and its other clients) that the change did not hold. changeChecked() follows every Confirmed end
//   once the read is done (or the link was lost first).
// - linkStatusChanged() tells connecting / up / updating / down (with a reason, and whether the amplifier was ever
//   up since the hub started). While an amplifier is not up its requests are refused; its last confirmed settings
//   stay readable through settings(). While it is down, retryScheduled() tells each automatic attempt's pause as it
//   begins (the status does not change between attempts), and retryInMs() the time left to the next one.
// - Every event carries a sequence number, one more than the event before it, across all amplifiers; sequence()
//   is the last one raised, for a front that sends a whole snapshot and then the events after it.
// - Updates (amplifier-protocol front only): beginUpdate(), then passUpdate() with the client's frames untouched,
//   then endUpdate(). The core lets the request in flight finish, refuses what waits, reports Updating, sends the
//   frames, and reports Up again once TCP has delivered every byte and the settings were read anew.
// - Channel links: setLinks() groups an amplifier's channels (1-2, 3-4 or all four) so that they move together;
//   channelLinksChanged() tells every change. The core only keeps them: submit() sends to the one channel named, as the
//   amplifier-protocol front needs (its client speaks one channel per command and expects one "X"). A front that
//   follows links (web, OSC) calls submitLinked(), which makes one request per channel of the group.
// - Relative changes (an encoder, "gain2+=3"): submitStep() and stepLinked() take the step from the value the
//   amplifier is about to hold for that setting (the change waiting, else the one in flight, else the confirmed
//   settings) and submit the result, held within the level's range; the rules of submit() apply from there on.
// - submit(), joinClient() and leaveClient() raise no signal before they return; beginUpdate() raises the Updating
//   status and the ends of the refused waiting requests before it returns.
// - The configuration read again while the hub runs (SIGHUP) changes the rack through addAmplifier(),
//   removeAmplifier() and readdressAmplifier(); each raises amplifierChanged(), after the ends of the requests it
//   refused. An added amplifier takes the next index. A removed one leaves its index as a gap: removed() is true,
//   findAmplifier() never finds it, its requests are refused as an unknown amplifier's, and a front that lists the
//   rack leaves it out; its address stays readable. One given another address (same name) keeps its index with a new
//   link and no settings yet. The old link of either is stopped as at the hub's stop (the request in flight may
//   still end); of it only the ends of its requests are raised, never its settings or status.
// - Channel names ("Kick In") are the operator's words for a channel and change nothing on the amplifier:
//   setChannelName() checks and keeps one (by the amplifier's name, so that one removed and added back by a reading
//   of the configuration finds its names again) and raises channelNameChanged(); channelName() reads it for the
//   fronts, and the core's log names the channel with it ("gain of channel 2 (Kick In) = 30").

#include "Amplifier.h"
#include "AmplifierAddress.h"
#include "AmplifierSettings.h"
#include "ChannelLinks.h"
#include "ChannelNames.h"
#include "HubLog.h"
#include "HubRequest.h"
#include "HubStats.h"
#include "HubTimings.h"
#include "LinkStatus.h"
#include "UpstreamLink.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

// What the core is started with.
struct HubConfig {
    static constexpr int defaultQueueLimit = 64;

    QList<AmplifierAddress> amplifiers;
    int queueLimit = defaultQueueLimit;
    HubTimings timings;
    // An amplifier that comes back with settings other than the last known is set back to them, phantom power
    // excepted; otherwise nothing is sent and the fronts only tell.
    bool restoreAfterLoss = false;
};

// Who changed settings that a read found changed.
extern const QString amplifierItselfText;

// What a configuration read again did to one amplifier.
enum class AmplifierChange {
    Added,       // appended: its index is the next one
    Removed,     // its index stays, as a gap
    Readdressed, // same name, another host or port: a new link in the same place
};

class HubCore : public QObject {
    Q_OBJECT
public:
    static constexpr int allAmplifiers = -1;

    HubCore(HubConfig config, const UpstreamLinkFactory& makeLink, HubLog& log, QObject* parent = nullptr);

    // Connects every amplifier.
    void start();
    // Refuses new and waiting requests, lets work in flight finish or time out, closes every link; stopped() follows.
    void stop();
    // "Retry now": an amplifier that is down makes its next attempt at once; false when it is not down (or unknown).
    bool retryNow(int amplifier);

    int amplifierCount() const { return int(m_amplifiers.size()); }
    // The index of the amplifier with this name, or with this number (1 = the first) when no name matches; -1 if none.
    int findAmplifier(const QString& nameOrNumber) const;
    const AmplifierAddress& address(int amplifier) const { return m_amplifiers.at(amplifier)->address(); }
    const LinkStatus& status(int amplifier) const { return m_amplifiers.at(amplifier)->status(); }
    // While the amplifier is down: the time to the next automatic attempt; -1 otherwise.
    int retryInMs(int amplifier) const { return m_amplifiers.at(amplifier)->retryInMs(); }
    // The settings as last confirmed; none before the first read of a link.
    const std::optional<AmplifierSettings>& settings(int amplifier) const {
        return m_amplifiers.at(amplifier)->settings();
    }
    // The settings last confirmed before the hub started (kept in its state folder), from setLastKnown() until the
    // first read of the amplifier; a front shows them as such, never as the amplifier's.
    const std::optional<AmplifierState>& lastKnown(int amplifier) const {
        return m_amplifiers.at(amplifier)->lastKnown();
    }
    void setLastKnown(int amplifier, const AmplifierState& state);
    // Who caused the settings last raised by settingsChanged(): the requester as the core knows it, without its port
    // ("web 127.0.0.1", "OSC 10.0.0.9"), amplifierItselfText when a read found the change, none for the first read
    // of a link (it shows what the amplifier holds, not a change) and before any.
    std::optional<QString> changedBy(int amplifier) const;
    quint64 sequence() const { return m_sequence; }
    int queueLimit() const { return m_config.queueLimit; }
    // The most requests that waited at once in the amplifier's queue since the hub started.
    int longestQueue(int amplifier) const { return m_amplifiers.at(amplifier)->longestQueue(); }
    // The requests waiting in the amplifier's queue now, the one in flight not counted.
    int waitingCount(int amplifier) const { return m_amplifiers.at(amplifier)->waitingCount(); }
    // The time since the amplifier's settings were last read (each read confirms the link and the settings), or -1
    // before the first read of this run.
    qint64 msSinceRead(int amplifier) const { return m_amplifiers.at(amplifier)->msSinceRead(); }
    // What each amplifier's requests and updates came to since the hub started.
    const HubStats& stats() const { return m_stats; }
    // How many waiting places of the amplifier one client may hold now.
    int shareOf(int amplifier) const;

    ClientId joinClient(const QString& description, int amplifier = allAmplifiers);
    void leaveClient(ClientId client);
    bool hasClient(ClientId client) const { return m_clients.contains(client); }

    // origin names who asked in the log when the client speaks for many (the OSC front names each sender); empty names
    // the client.
    Submission submit(ClientId client, int amplifier, const SettingCommand& command, const QString& origin = {});

    // One request of a change that went to several channels.
    struct ChannelSubmission {
        SettingCommand command;
        Submission submission;
    };
    // A change to the channels named and every channel linked with one of them, one request per channel (ascending),
    // each as submit() takes it.
    QList<ChannelSubmission> submitLinked(ClientId client, int amplifier, const QList<int>& channels,
                                          ChannelSetting setting, int value, const QString& origin = {});

    // A relative change of a level (gain or limit): the step added to the value the amplifier is about to hold for the
    // setting (the change waiting in the queue, else the one in flight, else the confirmed settings), kept within the
    // level's range, then submitted as submit() takes it. Refused (SettingsUnknown) before the settings were read, and
    // as NotValid for a switch or a channel outside 1 to 4.
    Submission submitStep(ClientId client, int amplifier, int channel, ChannelSetting setting, int step,
                          const QString& origin = {});
    // submitStep() on the channels named and every channel linked with one of them, each from its own value; each
    // command holds the value it asked for (the step itself when refused before it was known).
    QList<ChannelSubmission> stepLinked(ClientId client, int amplifier, const QList<int>& channels,
                                        ChannelSetting setting, int step, const QString& origin = {});

    // The amplifier's channel links (see ChannelLinks.h); none until set.
    ChannelLinks links(int amplifier) const;
    // Sets them and raises channelLinksChanged() when they differ; why not, in words, when they cannot be.
    QString setLinks(int amplifier, const ChannelLinks& links);

    // The channel's name (1 to 4), empty when it has none or the amplifier is unknown.
    QString channelName(int amplifier, int channel) const;
    // Sets it (empty clears it) and raises channelNameChanged() when it differs; why not, in words, when it cannot be
    // (an unknown amplifier or channel, or a name channelNameProblem() refuses). who is logged as the one who named
    // it ("web 127.0.0.1").
    QString setChannelName(int amplifier, int channel, const QString& name, const QString& who);
    // Every amplifier's names by the amplifier's name, configured now or not: what the state folder keeps.
    const ChannelNameRack& channelNames() const { return m_names; }
    // The names kept from before, taken as they are (checked when read) before the core starts; no signal.
    void setChannelNames(ChannelNameRack names) { m_names = std::move(names); }

    // The client's update may begin: refused while the link is not up, another update runs, or the hub stops.
    Refusal beginUpdate(ClientId client, int amplifier);
    void passUpdate(ClientId client, int amplifier, const QByteArray& frames);
    // complete: the frames ended with the update's end record.
    void endUpdate(ClientId client, int amplifier, bool complete);
    // The bytes the hub holds for the amplifier that it has not taken yet (an update on its way).
    qint64 bytesOnTheWay(int amplifier) { return validIndex(amplifier) ? m_amplifiers[amplifier]->bytesOnTheWay() : 0; }
    // The client whose update runs on the amplifier, or noClient.
    ClientId updatingClient(int amplifier) const { return m_amplifiers.at(amplifier)->updatingClient(); }

    // ---- The configuration read again ----
    // Appends an amplifier, connected at once when the core runs; its index, or -1 while the hub stops.
    int addAmplifier(const AmplifierAddress& address);
    // Its waiting requests end refused (Refusal::Removed), its link closes; the index stays, as a gap.
    void removeAmplifier(int amplifier);
    // A new link to the new address in the same place; the old one's requests end as a removed one's do, with
    // Refusal::Readdressed.
    void readdressAmplifier(int amplifier, const AmplifierAddress& address);
    bool removed(int amplifier) const { return m_removed.contains(amplifier); }

signals:
    void settingsChanged(quint64 sequence, int amplifier, const AmplifierSettings& settings, RequestId cause,
                         ClientId causeClient);
    void linkStatusChanged(quint64 sequence, int amplifier, const LinkStatus& status);
    void retryScheduled(quint64 sequence, int amplifier, int delayMs);
    // The amplifier came back (after a lost link, or the hub's restart) with settings other than the last known ones;
    // raised after the settingsChanged() of the new settings, and logged once.
    void changedWhileAway(quint64 sequence, int amplifier, const AmplifierState& lastKnown, const AmplifierState& now);
    void requestEnded(quint64 sequence, const RequestEnd& end);
    // A change ended Confirmed on the amplifier's "X", but the settings read right after it show another value: the
    // amplifier did not apply it. Raised after the settingsChanged() that carries the real settings (cause noRequest),
    // so every client already holds the truth; a front tells the requester, if it can, that its change did not hold.
    void changeNotApplied(quint64 sequence, const NotApplied& report);
    // The read after a change that ended Confirmed has been compared with it (changeNotApplied() came first when it
    // did not hold), or the link was lost before it could be; once per Confirmed request. No event of its own: a
    // front that answers only once the truth is known (an HTTP change) waits for it.
    void changeChecked(RequestId request, ClientId client);
    void channelLinksChanged(quint64 sequence, int amplifier, const ChannelLinks& links);
    void channelNameChanged(quint64 sequence, int amplifier, int channel, const QString& name);
    void stopped();
    // The rack changed: a configuration read again added, removed or readdressed this amplifier.
    void amplifierChanged(quint64 sequence, int amplifier, AmplifierChange change);

private:
    struct Client {
        QString description;
        int amplifier = allAmplifiers;
    };

    // submitStep() with the command it made.
    ChannelSubmission stepTo(ClientId client, int amplifier, int channel, ChannelSetting setting, int step,
                             const QString& origin);
    bool validIndex(int amplifier) const {
        return amplifier >= 0 && amplifier < amplifierCount() && !removed(amplifier);
    }
    // A new amplifier for this index, its events wired to the core's signals.
    Amplifier* makeAmplifier(int index, const AmplifierAddress& address);
    // The amplifier that holds its index now, neither removed nor replaced: only its events reach the fronts.
    bool isCurrent(const Amplifier* amplifier) const;
    void startAmplifier(Amplifier* amplifier);
    void amplifierStopped(Amplifier* amplifier);
    void logEnd(const AmplifierAddress& address, const RequestEnd& end);
    // describeSettingCommand() with the channel's name: "gain of channel 2 (Kick In) = 30".
    QString describeNamed(const QString& amplifierName, const SettingCommand& command) const;
    void cameBackChanged(int amplifier, const AmplifierState& lastKnown, const AmplifierState& now);

    HubConfig m_config;
    UpstreamLinkFactory m_makeLink;
    HubLog& m_log;
    std::vector<Amplifier*> m_amplifiers; // children of the core
    std::map<int, ChannelLinks> m_links;  // per amplifier that has any
    ChannelNameRack m_names;              // by the amplifier's name, configured or not
    std::map<ClientId, Client> m_clients;
    // Clients by the amplifier they joined for (allAmplifiers for a front's client of the whole rack): a change's
    // share of the queue is read on every submission, which a walk of thousands of clients made slow.
    std::map<int, int> m_clientCounts;
    std::map<RequestId, QString> m_origins;   // who asked, for the log: per accepted request until it ends
    std::map<int, QString> m_lastConfirmedBy; // per amplifier: who asked for the last change it confirmed, for the
                                              // log of its check
    std::map<int, std::optional<QString>> m_changedBy; // per amplifier: who caused the settings last raised
    ClientId m_lastClient = noClient;
    ClientId m_restorer = noClient; // the hub's own client for --restore-after-loss
    RequestId m_lastRequest = noRequest;
    quint64 m_sequence = 0;
    int m_running = 0; // amplifiers started and not stopped, those on their way out included
    bool m_started = false;
    bool m_stopping = false;
    std::set<int> m_removed; // indices of amplifiers removed from the configuration
    HubStats m_stats;
};
