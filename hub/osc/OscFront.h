#pragma once

#include "HubRequest.h"
#include "LinkStatus.h"
#include "OscEndpoint.h"
#include "OscFeedback.h"
#include "OscMessage.h"
#include "OscReplyPorts.h"
#include "OscStateAnswers.h"
#include "OscSubscriptions.h"
#include "OscTranslation.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <map>
#include <optional>
#include <vector>

class HubCore;
enum class AmplifierChange;
class HubLog;
class QUdpSocket;
class SceneRecall;
struct RecallPlan;
struct AmplifierSettings;

// The OSC front: one UDP port for every amplifier of the core. Each datagram is read by the OSC codec, each message
// translated; a setting goes to the core as one request per channel, and the core's rules decide the rest (queue,
// confirmation, pushes). A refusal, by the translation or the core, and a request the amplifier did not answer are
// told to the sender as /ostrel/error (at the reply port it named, if any), within a budget per sender and second.
// Subscribers receive every confirmed change and every change of a link, as the addresses a client sends, for the
// length of their lease. The whole front is one client of the core.
class OscFront : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool allowPhantom = false;
        qint64 leaseMs = OscSubscriptions::defaultLeaseMs;
        // The sender addresses taken, as (network, prefix length); empty takes any (--osc-allow).
        QList<QPair<QHostAddress, int>> allowed;
    };

    OscFront(HubCore& core, HubLog& log, Options options, QObject* parent = nullptr);
    ~OscFront() override;

    // Binds the UDP port; on failure nothing listens and the error says why.
    bool listen(const OscEndpoint& endpoint, QString* error);
    quint16 port() const;
    // Stops taking datagrams and leaves the core.
    void close();
    // Takes /ostrel/scene/recall and /ostrel/scene/save too. A recall over OSC includes phantom power only with
    // --osc-allow-phantom and the scene's own flag, since no operator confirms it there.
    void serveScenes(SceneRecall& scenes);
    // The subscribers whose lease runs now, and the messages refused since the front opened.
    int subscriberCount();
    quint64 refusalCount() const { return m_refusals; }

private:
    struct Sender {
        QHostAddress address;
        quint16 port = 0;
        QByteArray oscAddress; // the address of the message that asked
    };

    void readDatagrams();
    bool allowed(const QHostAddress& sender) const;
    void take(const OscMessage& message, const OscPeer& sender);
    void change(const OscMessage& message, const OscRequest& request, const OscPeer& sender);
    void subscribe(const OscRequest& request, const OscPeer& sender);
    void scene(const OscMessage& message, const OscRequest& request, const OscPeer& sender);
    void recallEnded(quint64 recall, const RecallPlan& plan);
    // To the sender's reply port, when it named one.
    void refuse(const OscPeer& sender, const QByteArray& oscAddress, const QString& reason);
    void send(const OscPeer& to, const OscMessage& message);
    void sendAmplifier(const OscPeer& to, int amplifier, bool withSettings);
    void toSubscribers(const QList<OscMessage>& messages);
    // The whole state for a new subscriber goes out a slice of the rack at a time, one slice per turn of the event
    // loop, the subscribers owed it taking turns: however many are owed, a turn stays short, so that datagrams (a
    // lease's renewal among them) are read and a stop is taken between slices.
    void sendWholeStateSlice();
    // The last moment by which every datagram that had arrived was read: leases are judged against it, so that a
    // renewal waiting unread behind a busy turn still counts.
    qint64 heardUntilMs();
    // Forgets the leases that ran out, and wakes again when the next one does: an idle hub judges a lease when it ends,
    // so that a subscription after it is a new one, with the whole state.
    void forgetLapsedLeases();

    void requestEnded(const RequestEnd& end);
    void changeNotApplied(const NotApplied& report);
    void settingsChanged(int amplifier, const AmplifierSettings& settings);
    void linkStatusChanged(int amplifier, const LinkStatus& status);
    void amplifierChanged(int amplifier, AmplifierChange change);

    QString nameOf(int amplifier) const;
    OscLink linkOf(int amplifier) const;
    static OscLink linkWord(LinkState state);

    HubCore& m_core;
    HubLog& m_log;
    Options m_options;
    OscRules m_rules;
    QUdpSocket* m_socket = nullptr; // child of the front
    ClientId m_client = noClient;
    OscSubscriptions m_subscriptions;
    OscReplyPorts m_replyPorts;
    OscStateAnswers m_stateAnswers;
    QElapsedTimer m_clock;
    std::map<RequestId, Sender> m_pending;
    SceneRecall* m_scenes = nullptr;
    std::map<quint64, OscPeer> m_recalls; // each recall asked over OSC, and who asked
    // Per amplifier, the last change it confirmed and who asked, until the read after its "X" is checked.
    std::map<int, std::pair<RequestId, Sender>> m_lastConfirmed;
    std::vector<std::optional<AmplifierState>> m_lastSent; // what subscribers were last told, per amplifier
    std::vector<OscLink> m_lastLink;
    struct WholeStateOwed {
        OscPeer peer;
        int nextAmplifier = 0;
    };
    QList<WholeStateOwed> m_wholeStatesOwed;
    QTimer m_sliceTimer;
    QTimer m_leaseTimer;
    bool m_reading = false;
    qint64 m_heardUntilMs = 0;
    quint64 m_refusals = 0;
};
