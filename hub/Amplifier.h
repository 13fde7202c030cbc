#pragma once

#include "AmplifierAddress.h"
#include "AmplifierSettings.h"
#include "HubLog.h"
#include "HubRequest.h"
#include "HubTimings.h"
#include "LinkStatus.h"
#include "SettingsString.h"
#include "UpstreamLink.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <map>
#include <optional>
#include <vector>

// One amplifier as the hub holds it: the one link to it, its request queue and its settings as last confirmed.
//
// The link: connect, read the settings ("dump"), and then one thing at a time, each supervised by the reply
// timeout: a setting command from the queue until its "X", then a settings read; a settings read every poll
// interval while idle. The "X" carries no identity, so a command that gets none within the timeout is followed by a
// settings read before anything else goes out, and a late "X" lands while the hub waits for that read, where it is
// ignored. A failed connect, a lost link or an unanswered settings read closes the link, ends every waiting request
// and tries again after 1, 2, 4 ... 10 s (or at once, when asked to); the status changes (and is logged) only when its
// state or reason does.
//
// The amplifier may vary the characters of its reply that carry no setting: settingsChanged() is raised only when a
// setting differs. The read after an "X" is also compared with the change it confirmed: one the amplifier did not
// hold is raised as changeNotApplied().
//
// A fader sends far more values than the amplifier can take: while a change to one setting (channel and row) waits,
// a newer change to the same setting takes its place in the queue, and the older one ends as Superseded. So the
// queue holds at most one change per setting, and the amplifier gets the latest value as soon as it is free.
class Amplifier : public QObject {
    Q_OBJECT
public:
    Amplifier(int index, AmplifierAddress address, UpstreamLink* link, HubTimings timings, int queueLimit, HubLog& log,
              QObject* parent = nullptr);

    void start();
    // Refuses what waits, lets the request in flight (or an update's delivery) finish or time out, then closes the
    // link and raises stopped(). why tells the requests that end: the hub stops, or the configuration read again no
    // longer has this amplifier at this address.
    void stop(Refusal why = Refusal::Stopping);

    int index() const { return m_index; }
    const AmplifierAddress& address() const { return m_address; }
    const LinkStatus& status() const { return m_status; }
    const std::optional<AmplifierSettings>& settings() const { return m_settings; }
    // The settings last confirmed before the hub started, until the first read of this run.
    const std::optional<AmplifierState>& lastKnown() const { return m_lastKnown; }
    void setLastKnown(const AmplifierState& state) { m_lastKnown = state; }
    int waitingCount() const { return int(m_queue.size()); }
    // The time since the settings were last read, or -1 before the first read.
    qint64 msSinceRead() const { return m_lastRead.isValid() ? m_lastRead.elapsed() : -1; }
    // The most requests that waited at once since the hub started; logged when the hub stops.
    int longestQueue() const { return m_longestQueue; }
    int waitingCountOf(ClientId client) const;
    ClientId updatingClient() const { return m_update ? m_update->client : noClient; }
    // What the hub holds for the amplifier and the amplifier has not taken yet: an update's frames waiting for the
    // link, and what is sent but not acknowledged.
    qint64 bytesOnTheWay() {
        return (m_update ? m_update->held.size() : 0) + std::max<qint64>(0, m_link->bytesUndelivered());
    }
    // While down: the time to the next automatic attempt; -1 otherwise.
    int retryInMs() const { return m_retryTimer.isActive() ? m_retryTimer.remainingTime() : -1; }

    // Why this command could not be queued now, or None. A command that replaces a waiting one needs no free place.
    Refusal refusalNow(const SettingCommand& command) const;
    // The value the amplifier is about to get for the command's setting: that of the change waiting in the queue, else
    // that of the one in flight; none when neither is for that setting.
    std::optional<int> pendingValue(const SettingCommand& command) const;
    // The client whose change to the command's setting waits in the queue (it would be replaced), or noClient.
    ClientId waitingClientFor(const SettingCommand& command) const;
    // Queues a request that the core has checked (valid, within the queue and the client's share); a waiting request
    // for the same setting is replaced and ends as Superseded, once the caller has returned.
    void enqueue(RequestId request, ClientId client, const SettingCommand& command);

    // While the link is down and waits for its next attempt: makes that attempt now and says true.
    bool retryNow();

    Refusal beginUpdate(ClientId client);
    void passUpdate(ClientId client, const QByteArray& bytes);
    // complete: the update ended with its end record, so the amplifier is back in command mode once it has every
    // byte; otherwise the hub also waits for the amplifier to end the update by itself.
    void endUpdate(ClientId client, bool complete);

signals:
    // firstRead: the first settings read of a new link, which shows what the amplifier holds rather than a change.
    void settingsChanged(const AmplifierSettings& settings, RequestId cause, ClientId causeClient, bool firstRead);
    // A new link (after a loss, or the first of a hub that kept settings from before) found settings other than the
    // last known; raised after the settings themselves.
    void cameBackChanged(const AmplifierState& lastKnown, const AmplifierState& now);
    void statusChanged(const LinkStatus& status);
    // The next attempt after a failure comes in delayMs; raised for every attempt, while the status stays the same.
    void retryScheduled(int delayMs);
    void requestEnded(const RequestEnd& end);
    // After settingsChanged() with the real settings, when the read after an "X" shows the change was not applied.
    void changeNotApplied(const NotApplied& report);
    // The read after a confirmed change has been compared with it (after changeNotApplied() when it did not hold), or
    // the link was lost before it could be: raised once for every request that ended Confirmed.
    void changeChecked(RequestId request, ClientId client);
    void stopped();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum class Waiting { Nothing, Retry, Connection, Acknowledgement, Settings, Delivery, UpdateIdle };

    struct Request {
        RequestId id = noRequest;
        ClientId client = noClient;
        SettingCommand command;
    };
    struct Update {
        ClientId client = noClient;
        QByteArray held; // frames that arrived before the link was free
        bool sending = false;
        bool ended = false;
        bool complete = false;
        qint64 undelivered = -1;
    };

    void connectNow();
    void opened();
    void received(const QByteArray& chunk);
    void timedOut();
    void poll();
    void readSettings();
    void settingsRead(const QByteArray& reply);
    void acknowledged();
    void next();
    void sendUpdateBytes(const QByteArray& bytes);
    void checkDelivery();
    void fail(const QString& reason);
    void finishStop();
    void endRequest(const Request& request, Outcome outcome, Refusal refusal, const QString& reason);
    void endSuperseded();
    void refuseWaiting(Refusal refusal);
    void setStatus(LinkState state, const QString& reason = {});
    QString prefix() const;

    int m_index;
    AmplifierAddress m_address;
    UpstreamLink* m_link;
    HubTimings m_timings;
    int m_queueLimit;
    HubLog& m_log;

    LinkStatus m_status;
    std::optional<AmplifierSettings> m_settings;
    std::optional<AmplifierState> m_lastKnown;
    GroupLeads m_leads = zeroGroupLeads;
    QByteArray m_rxBuffer;
    Waiting m_waiting = Waiting::Nothing;
    std::deque<Request> m_queue;
    std::map<ClientId, int> m_waitingPerClient;
    std::optional<Request> m_inFlight;
    std::vector<Request> m_superseded; // replaced in the queue, their ends not raised yet
    std::optional<Request> m_checking; // acknowledged; the read that follows says whether it was applied
    std::optional<Update> m_update;
    int m_retryDelay = 0;
    int m_longestQueue = 0;
    bool m_reached = false;
    bool m_started = false;
    bool m_stopping = false;
    bool m_stopped = false;
    Refusal m_stopReason = Refusal::Stopping;

    QElapsedTimer m_lastRead;
    // Timers without objects of their own (a rack holds a thousand amplifiers), served by timerEvent(); the retry
    // timer is a QTimer for its remaining time.
    QBasicTimer m_replyTimer;
    QBasicTimer m_pollTimer; // repeats
    QTimer m_retryTimer;
    QBasicTimer m_deliveryTimer; // repeats
    QBasicTimer m_stopTimer;
    QBasicTimer m_supersededTimer;
};
