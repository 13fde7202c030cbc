#pragma once

// Scenes and their recall, beside the core: a scene is the confirmed settings of chosen amplifiers under a name, kept
// in the snapshot format (snapshot/). A recall compares each amplifier's confirmed settings with the scene and sends
// only what differs, as ordinary requests through the core's queue under a client of its own, so every rule of the
// core (confirmation by "X", fair share, refusals) holds; it ends with one outcome per amplifier and setting.
//
// What a recall leaves: a setting marked safe (a whole channel or one of its rows, by the amplifier's name), phantom
// power unless the operator includes it, and every setting of an amplifier that is down, updating, not in the rack
// or never read, which is reported as not recalled, never passed over in silence. preview() says all of it without
// sending anything; recall() says the same at once, then recallEnded() with the outcomes.
//
// Scenes are found by name; safes are kept by the amplifier's name, so both outlive a configuration read again.
// scenesChanged() and safesChanged() tell what KeptState writes to the state folder.

#include "HubCore.h"
#include "KeptScenes.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// What a recall does with one setting, or with a whole amplifier (channel 0).
enum class RecallFate {
    Change,      // sent (recall) or to be sent (preview)
    Safe,        // left: the channel or the row is marked safe
    PhantomSafe, // left: phantom power is changed only when the operator includes it
    LinkDown,    // not recalled: the amplifier's link is not up
    Updating,    // not recalled: an update is passing through
    NotInRack,   // not recalled: the hub has no amplifier of that name
    NotRead,     // not recalled: its settings were never read, so nothing can be compared
};

struct RecallItem {
    QString amplifierName;
    int amplifier = -1;  // the core's index; -1 when not in the rack
    int channel = 0;     // 1 to 4; 0 when the item is the whole amplifier
    QString channelName; // the channel's name in the hub, if it has one
    ChannelSetting setting = ChannelSetting::Gain;
    int now = -1;  // the confirmed value; -1 when none is known
    int then = -1; // the scene's value
    RecallFate fate = RecallFate::Change;
    // Of a Change after the recall: how its request ended (none: refused before it was taken, see reason).
    std::optional<Outcome> outcome;
    QString reason; // why it was left, not recalled or not confirmed, in words; empty when confirmed
};

struct RecallPlan {
    QString scene;
    QString error; // the scene is not known, or the recall cannot begin; nothing else is set then
    QList<RecallItem> items;
};

class SceneRecall : public QObject {
    Q_OBJECT
public:
    SceneRecall(HubCore& core, HubLog& log, QObject* parent = nullptr);

    // What the state folder kept; taken before the core starts.
    void take(const KeptScenes& kept);
    KeptScenes kept() const { return {m_scenes, m_safes}; }

    const QList<Snapshot>& scenes() const { return m_scenes; }
    const Snapshot* scene(const QString& name) const;

    // Saves the confirmed settings of the amplifiers named (every one read so far when none is named) as the scene
    // `name`, replacing one of that name; phantom is the scene's own flag (its recall may switch phantom power where
    // no operator confirms, over OSC with --osc-allow-phantom). Why not, or nothing. `who` names who asked in the
    // one log line of each change to the scenes ("web 127.0.0.1:50022"); the fronts log none of their own.
    QString save(const QString& name, const QStringList& amplifiers = {}, bool phantom = false,
                 const QString& who = {});
    QString rename(const QString& name, const QString& newName, const QString& who = {});
    QString remove(const QString& name, const QString& who = {});
    // Sets the scene's own flag after it was saved (see save()). Why not, or nothing.
    QString setPhantom(const QString& name, bool phantom, const QString& who = {});
    // A snapshot file as a scene: named `name`, else as the file names it. Each of its amplifiers is taken as the
    // hub's of the same name, else of the same address, else (a file of one amplifier) as `amplifier`. Why not.
    QString import(const Snapshot& snapshot, const QString& name = {}, const QString& amplifier = {},
                   const QString& who = {});

    // The recall safes of an amplifier, by index.
    AmplifierSafes safes(int amplifier) const;
    // Marks the whole channel (no row) or one row of it safe, or not. Why not, or nothing.
    QString setSafe(int amplifier, int channel, std::optional<ChannelSetting> row, bool safe);
    // All of an amplifier's safes at once.
    void setSafes(int amplifier, const AmplifierSafes& safes);

    RecallPlan preview(const QString& name, bool includePhantom) const;
    // Starts the recall: the plan at once (its Change items are being sent), then recallEnded() with the same items
    // and their outcomes, after this returns. requester names who asked in the log ("web 127.0.0.1:50022").
    struct Started {
        quint64 recall = 0; // 0 when the plan carries an error
        RecallPlan plan;
    };
    Started recall(const QString& name, bool includePhantom, const QString& requester);

signals:
    void scenesChanged();
    void safesChanged(int amplifier);
    void recallEnded(quint64 recall, const RecallPlan& outcomes);

private:
    struct Running {
        RecallPlan plan;
        ClientId client = noClient;
        QString origin;
        std::map<RequestId, int> requests; // sent, by the index of their item
        std::map<int, QList<int>> waiting; // per amplifier: items not yet taken (the client's share was full)
    };

    qsizetype indexOf(const QString& name) const;
    void requestEnded(const RequestEnd& end);
    // Submits what waits for the amplifier until its share is full.
    void submitWaiting(quint64 recall, int amplifier);
    void finishIfDone(quint64 recall);

    HubCore& m_core;
    HubLog& m_log;
    QList<Snapshot> m_scenes;
    SafeRack m_safes;
    std::map<quint64, Running> m_running;
    std::map<ClientId, quint64> m_recallOfClient;
    quint64 m_lastRecall = 0;
};

// The item as the fronts name it: "change" before the recall, then "confirmed", "unanswered", "refused" or
// "superseded"; "left" for a safe or phantom power; "not recalled" for a whole amplifier, or a setting of one that is
// down or updating.
QString recallItemWord(const RecallItem& item);

// "scene "Verse" by web 127.0.0.1:50022": the origin of a recall's requests in the log and in what a front shows of who
// asked; sceneOfOrigin() reads the scene's name back, or nothing.
QString recallOrigin(const QString& scene, const QString& requester);
std::optional<QString> sceneOfOrigin(const QString& origin);
