/*
 * Serves the hub over OSC on one UDP socket: readDatagrams filters each datagram by the allowed
 * networks and decodes it. Each message then goes to take, which translates it and dispatches by
 * kind to the core, the scene store, the subscription table or a direct answer. Changes the core
 * accepts are kept in m_pending by request id, so that requestEnded and changeNotApplied can
 * report a failure, or a value that did not hold, to whoever asked. Core signals become messages
 * for every subscriber with a current lease, and m_lastSent and m_lastLink keep what subscribers
 * were last told. A new subscriber's whole state is queued in m_wholeStatesOwed and sent in slices
 * by a zero-interval timer.
 */
#include "OscFront.h"

#include "SettingDifferences.h"

#include "AmplifierSettings.h"
#include "ConnectionGate.h"
#include "HubCore.h"
#include "HubLog.h"
#include "LinkStatus.h"
#include "OscAddresses.h"
#include "OscPacketCodec.h"
#include "SceneRecall.h"

#include <QNetworkDatagram>
#include <QScopedValueRollback>
#include <QUdpSocket>

#include <algorithm>

namespace {

// A slice of the whole state, one per turn of the event loop: a subscriber of a rack of this many amplifiers has it at
// once.
constexpr int amplifiersPerSlice = 16;

// Passed to HubLog::limited with the sender address as the key; by their wording, %1 is a count of
// lines held back and %2 that address.
constexpr RepeatedLine refusalLine{"OSC: %1 more refusals to %2 neither sent nor logged"};
constexpr RepeatedLine droppedLine{"OSC: %1 more datagrams from %2 dropped and not logged"};
constexpr RepeatedLine subscriptionLine{"OSC: %1 more subscriptions or answers held back for %2 not logged"};

QString peerText(const OscPeer& peer) {
    const QString host = peer.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(peer.address.toString())
                             : peer.address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(peer.port);
}

} // namespace

// Builds the translation rules and the per-amplifier bookkeeping from the core's rack before
// anything listens. Each core signal is wrapped in a lambda that drops the leading quint64 and
// forwards the rest to its handler.
OscFront::OscFront(HubCore& core, HubLog& log, Options options, QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_log(log)
    , m_options(options)
    , m_subscriptions(options.leaseMs)
    , m_replyPorts(options.leaseMs)
    , m_stateAnswers(options.leaseMs) {
    m_rules.allowPhantom = options.allowPhantom;
    // A removed amplifier gets an empty name, yet keeps its slot, so each name stays at the index
    // of the core's amplifier number.
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier)
        m_rules.amplifierNames.append(m_core.removed(amplifier) ? QString() : m_core.address(amplifier).name);
    // Both vectors are indexed by amplifier number. Settings start unknown, so the first settings
    // subscribers hear go out whole, and links start Down until listen reads them.
    m_lastSent.resize(size_t(m_core.amplifierCount()));
    m_lastLink.resize(size_t(m_core.amplifierCount()), OscLink::Down);
    // The one time base for leases, reply ports, state-answer budgets and heardUntilMs.
    m_clock.start();
    // A zero-interval single-shot timer fires on a later turn of the event loop, after the
    // datagrams already waiting are read; sendWholeStateSlice restarts it while slices are still
    // owed.
    m_sliceTimer.setInterval(0);
    m_sliceTimer.setSingleShot(true);
    connect(&m_sliceTimer, &QTimer::timeout, this, &OscFront::sendWholeStateSlice);
    // Single-shot: forgetLapsedLeases rearms it for each next expiry.
    m_leaseTimer.setSingleShot(true);
    connect(&m_leaseTimer, &QTimer::timeout, this, &OscFront::forgetLapsedLeases);

    connect(&m_core, &HubCore::requestEnded, this, [this](quint64, const RequestEnd& end) { requestEnded(end); });
    connect(&m_core, &HubCore::changeNotApplied, this,
            [this](quint64, const NotApplied& report) { changeNotApplied(report); });
    connect(
        &m_core, &HubCore::settingsChanged, this,
        [this](quint64, int amplifier, const AmplifierSettings& settings) { settingsChanged(amplifier, settings); });
    connect(&m_core, &HubCore::linkStatusChanged, this,
            [this](quint64, int amplifier, const LinkStatus& status) { linkStatusChanged(amplifier, status); });
    connect(&m_core, &HubCore::amplifierChanged, this,
            [this](quint64, int amplifier, AmplifierChange change) { amplifierChanged(amplifier, change); });
    // Channel links and names reach subscribers as they come, with no comparison against what was
    // sent before.
    connect(&m_core, &HubCore::channelLinksChanged, this, [this](quint64, int amplifier, const ChannelLinks& links) {
        toSubscribers({linksMessage(nameOf(amplifier), links)});
    });
    connect(&m_core, &HubCore::channelNameChanged, this,
            [this](quint64, int amplifier, int channel, const QString& name) {
                toSubscribers({channelNameMessage(nameOf(amplifier), channel, name)});
            });
    // Subscribers get only a count: how many commands commandsToMatch finds between the state last
    // known and the one found now.
    connect(&m_core, &HubCore::changedWhileAway, this,
            [this](quint64, int amplifier, const AmplifierState& lastKnown, const AmplifierState& now) {
                toSubscribers(
                    {changedWhileAwayMessage(nameOf(amplifier), int(commandsToMatch(lastKnown, now).size()))});
            });
}

OscFront::~OscFront() {
    // Leaves the core and frees the socket before the members go.
    close();
}

bool OscFront::listen(const OscEndpoint& endpoint, QString* error) {
    // Any earlier socket and core client are dropped first, and with them the pending requests and
    // owed whole states, so listen can be called again for another endpoint.
    close();
    m_socket = new QUdpSocket(this);
    // On failure m_client is still noClient and m_socket null, so the front stays closed and send
    // does nothing.
    if (!m_socket->bind(endpoint.address, endpoint.port)) {
        if (error)
            *error = QStringLiteral("OSC: cannot listen on %1: %2")
                         .arg(peerText({endpoint.address, endpoint.port}), m_socket->errorString());
        delete m_socket;
        m_socket = nullptr;
        return false;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &OscFront::readDatagrams);
    // The core is joined only once the socket is bound, as one client for all amplifiers, so every
    // change this front submits carries this single id.
    m_client = m_core.joinClient(QStringLiteral("OSC front"), HubCore::allAmplifiers);
    // Taken now so that the next link or settings signal is compared against the state at opening
    // instead of being sent as if new.
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier) {
        m_lastLink[size_t(amplifier)] = linkOf(amplifier);
        if (const auto& settings = m_core.settings(amplifier))
            m_lastSent[size_t(amplifier)] = settings->state;
    }
    // port() is used rather than endpoint.port, so a bind to port 0 logs the port the system
    // chose.
    m_log.event(QStringLiteral("OSC: listening on %1").arg(peerText({endpoint.address, port()})));
    if (m_options.allowPhantom)
        m_log.warning(QStringLiteral("OSC: phantom power may be switched over OSC (--osc-allow-phantom)"));
    if (!endpoint.address.isLoopback() && m_options.allowed.isEmpty())
        m_log.warning(QStringLiteral("OSC: on %1 without --osc-allow: a datagram's sender address can be forged, so "
                                     "anyone on that network can make the hub send its answers to others")
                          .arg(endpoint.address.toString()));
    return true;
}

quint16 OscFront::port() const {
    // 0 while not listening.
    return m_socket ? m_socket->localPort() : 0;
}

void OscFront::close() {
    if (m_socket) {
        m_socket->close();
        delete m_socket;
        m_socket = nullptr;
    }
    // hasClient is checked because the core may no longer know the client; each step tests its own
    // state, so close on a closed front changes nothing.
    if (m_client != noClient && m_core.hasClient(m_client))
        m_core.leaveClient(m_client);
    m_client = noClient;
    m_pending.clear();
    m_wholeStatesOwed.clear();
    m_sliceTimer.stop();
    m_leaseTimer.stop();
}

void OscFront::readDatagrams() {
    // What is read now is judged against the moment the socket was last found empty, until it is empty again.
    const QScopedValueRollback reading(m_reading, true);
    // m_socket is checked on each pass, so the loop ends if the socket is gone.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        // An invalid datagram is skipped silently, with no log and no answer.
        if (!datagram.isValid())
            continue;
        const OscPeer sender{datagram.senderAddress(), quint16(datagram.senderPort())};
        // The allow list is checked before any decoding, so bytes from a sender outside it are
        // never parsed.
        if (!allowed(sender.address)) {
            // No answer: a forged sender would have it sent elsewhere.
            m_log.limited(HubLog::Level::Event, droppedLine, sender.address.toString(),
                          QStringLiteral("OSC: datagram from %1 dropped: not in --osc-allow").arg(peerText(sender)));
            continue;
        }
        // A bundle decodes as a whole: if any part is malformed, the datagram is refused and none
        // of its messages are taken.
        const OscPacket packet = decodeOscPacket(datagram.data());
        if (!packet.ok()) {
            // The empty OSC address makes the refusal name the datagram rather than a message.
            refuse(sender, {}, QStringLiteral("the datagram is not OSC: %1").arg(packet.error));
            continue;
        }
        for (const OscMessage& message : packet.messages)
            take(message, sender);
    }
    // The moment advances only once the socket is drained.
    m_heardUntilMs = m_clock.elapsed();
}

qint64 OscFront::heardUntilMs() {
    // Outside a read and with nothing waiting, the moment is now. Otherwise the last drained
    // moment is kept: with a renewal waiting unread and the socket last drained at 980 ms, a lease
    // ending at 1000 ms is still judged at 980 ms and holds until the renewal is read.
    if (!m_reading && (!m_socket || !m_socket->hasPendingDatagrams()))
        m_heardUntilMs = m_clock.elapsed();
    return m_heardUntilMs;
}

void OscFront::forgetLapsedLeases() {
    // Calling current with the heard-until moment is what forgets the lapsed leases here; its list
    // is not used.
    m_subscriptions.current(heardUntilMs());
    // The delay is clamped at 0 when the expiry has already passed, and the timer stays stopped
    // when no lease remains.
    if (const std::optional<qint64> next = m_subscriptions.nextExpiryMs())
        m_leaseTimer.start(int(std::max<qint64>(0, *next - m_clock.elapsed())));
}

bool OscFront::allowed(const QHostAddress& sender) const {
    // An empty allow list takes every sender; otherwise the address, once passed through
    // ConnectionGate::normalized, must fall in one of the listed (network, prefix) pairs.
    if (m_options.allowed.isEmpty())
        return true;
    const QHostAddress address = ConnectionGate::normalized(sender);
    return std::any_of(m_options.allowed.cbegin(), m_options.allowed.cend(),
                       [&address](const auto& network) { return address.isInSubnet(network.first, network.second); });
}

void OscFront::take(const OscMessage& message, const OscPeer& sender) {
    const OscRequest request = translateOscMessage(message, m_rules);
    switch (request.kind) {
    case OscRequest::Kind::Refused:
        refuse(sender, message.address, request.reason);
        return;
    case OscRequest::Kind::Change:
        change(message, request, sender);
        return;
    case OscRequest::Kind::Get:
        // The whole state goes out only if m_stateAnswers allows this address and amplifier at
        // this moment; a Get over that budget gets no error back, only a limited log line.
        if (m_stateAnswers.allow(sender.address, request.amplifier, m_clock.elapsed())) {
            sendAmplifier(sender, request.amplifier, true);
        } else {
            m_log.limited(HubLog::Level::Event, subscriptionLine, sender.address.toString(),
                          QStringLiteral("OSC: %1 %2 not answered: the whole state of an amplifier goes to one address "
                                         "once every %3 ms; subscribe for its changes")
                              .arg(peerText(sender), QString::fromUtf8(message.address))
                              .arg(m_options.leaseMs));
        }
        return;
    case OscRequest::Kind::Link:
        // Only the link word is sent, with no budget check.
        sendAmplifier(sender, request.amplifier, false);
        return;
    case OscRequest::Kind::Retry:
        // The attempt's outcome reaches subscribers as the link's feedback; a retry with nothing to retry is told.
        if (!m_core.retryNow(request.amplifier))
            refuse(sender, message.address,
                   QStringLiteral("amplifier %1: its link is not down, there is nothing to retry")
                       .arg(nameOf(request.amplifier)));
        return;
    case OscRequest::Kind::Links:
        // An empty problem string means the core took the links; subscribers then hear them
        // through channelLinksChanged.
        if (const QString problem = m_core.setLinks(request.amplifier, request.links); !problem.isEmpty())
            refuse(sender, message.address, QStringLiteral("amplifier %1: %2").arg(nameOf(request.amplifier), problem));
        return;
    case OscRequest::Kind::Name:
        // The core logs the name with who gave it; subscribers, the sender among them, get it as feedback.
        if (const QString problem = m_core.setChannelName(request.amplifier, request.channel, request.name,
                                                          QStringLiteral("OSC %1").arg(peerText(sender)));
            !problem.isEmpty())
            refuse(sender, message.address,
                   QStringLiteral("amplifier %1 channel %2: %3")
                       .arg(nameOf(request.amplifier))
                       .arg(request.channel)
                       .arg(problem));
        return;
    case OscRequest::Kind::Subscribe:
        subscribe(request, sender);
        return;
    case OscRequest::Kind::SceneRecall:
    case OscRequest::Kind::SceneSave:
        scene(message, request, sender);
        return;
    case OscRequest::Kind::Reply:
        // Dereferences replyPort without checking it, so translation must fill it for this kind.
        // No answer is sent either way; a full table is only logged.
        if (!m_replyPorts.name(sender, *request.replyPort, m_clock.elapsed()))
            m_log.limited(HubLog::Level::Event, subscriptionLine, sender.address.toString(),
                          QStringLiteral("OSC: %1 /ostrel/reply not taken: the hub holds %2 reply ports already")
                              .arg(peerText(sender))
                              .arg(OscReplyPorts::defaultCapacity));
        return;
    }
}

void OscFront::change(const OscMessage& message, const OscRequest& request, const OscPeer& sender) {
    // The core's log names the sender of each change, as it names each client of the protocol front.
    const QString origin = QStringLiteral("OSC %1").arg(peerText(sender));
    // A change with no commands does nothing and answers nothing.
    if (request.changes.isEmpty())
        return;
    // One setting to one value on the channels named, and so on those linked with them.
    QList<int> channels;
    // Only the first command's setting and value are submitted, over the channels of all commands:
    // commands for channels 1 and 3 give channels {1, 3} with the first one's setting and value.
    for (const SettingCommand& command : request.changes)
        channels << command.channel;
    const SettingCommand& change = request.changes.front();
    // request.step picks stepLinked over submitLinked; both take the same arguments.
    const QList<HubCore::ChannelSubmission> submissions =
        request.step ? m_core.stepLinked(m_client, request.amplifier, channels, change.setting, change.value, origin)
                     : m_core.submitLinked(m_client, request.amplifier, channels, change.setting, change.value, origin);
    // Each accepted submission is kept by request id with the sender and OSC address, so
    // requestEnded can report how it ended; each rejected one is refused at once.
    for (const auto& [command, submission] : submissions) {
        if (submission.accepted())
            m_pending[submission.request] = {sender.address, sender.port, message.address};
        else
            refuse(sender, message.address, submission.reason);
    }
}

void OscFront::serveScenes(SceneRecall& scenes) {
    // Only a pointer is kept, so the SceneRecall must outlive this front. Until this is called,
    // scene messages are refused.
    m_scenes = &scenes;
    connect(m_scenes, &SceneRecall::recallEnded, this, &OscFront::recallEnded);
}

void OscFront::scene(const OscMessage& message, const OscRequest& request, const OscPeer& sender) {
    if (!m_scenes)
        return refuse(sender, message.address, QStringLiteral("this hub keeps no scenes"));
    const QString who = QStringLiteral("OSC %1").arg(peerText(sender));
    if (request.kind == OscRequest::Kind::SceneSave) {
        // A save answers with the sceneSaved address and the scene's name, at the sender's reply
        // port.
        if (const QString problem = m_scenes->save(request.name, {}, false, who); !problem.isEmpty())
            return refuse(sender, message.address, problem);
        send(m_replyPorts.replyTo(sender, m_clock.elapsed()),
             {OscAddresses::sceneSaved.toByteArray(), {OscArgument::fromString(request.name.toUtf8())}});
        return;
    }
    const Snapshot* scene = m_scenes->scene(request.name);
    // Phantom power is recalled only if the scene holds it and the front allows phantom. A scene
    // not found gives false here and leaves recall to judge the name.
    const bool phantom = scene && scene->phantom && m_options.allowPhantom;
    const SceneRecall::Started started = m_scenes->recall(request.name, phantom, who);
    // A recall id of 0 means nothing started; the plan's error goes back to the sender.
    if (started.recall == 0)
        return refuse(sender, message.address, started.plan.error);
    // The reply target is fixed now, so a reply port named later does not move this answer.
    m_recalls[started.recall] = m_replyPorts.replyTo(sender, m_clock.elapsed());
}

void OscFront::recallEnded(quint64 recall, const RecallPlan& plan) {
    const auto found = m_recalls.find(recall);
    // A recall not started over OSC is ignored.
    if (found == m_recalls.end())
        return;
    const OscPeer to = found->second;
    m_recalls.erase(found);
    int confirmed = 0;
    int failed = 0;
    int left = 0;
    // An item whose fate is not Change counts as left, a change counts as confirmed only on
    // Confirmed, and any other outcome counts as failed: five items, three of them changes with
    // two confirmed, give 2 confirmed, 1 failed, 2 left.
    for (const RecallItem& item : plan.items) {
        if (item.fate != RecallFate::Change)
            ++left;
        else if (item.outcome == Outcome::Confirmed)
            ++confirmed;
        else
            ++failed;
    }
    send(to, {OscAddresses::sceneRecalled.toByteArray(),
              {OscArgument::fromString(plan.scene.toUtf8()), OscArgument::fromInt(confirmed),
               OscArgument::fromInt(failed), OscArgument::fromInt(left)}});
}

void OscFront::subscribe(const OscRequest& request, const OscPeer& sender) {
    // Feedback goes to the named reply port if there is one, else to the source port, and the
    // lease is keyed by that peer.
    const OscPeer peer{sender.address, request.replyPort.value_or(sender.port)};
    const OscSubscriptions::Outcome outcome = m_subscriptions.subscribe(peer, m_clock.elapsed(), heardUntilMs());
    // Rearms the lease timer so it covers the lease just added or renewed.
    forgetLapsedLeases();
    // A subscriber's answers go where its feedback goes.
    if (request.replyPort &&
        (outcome == OscSubscriptions::Outcome::Added || outcome == OscSubscriptions::Outcome::Renewed))
        m_replyPorts.name(sender, *request.replyPort, m_clock.elapsed());
    switch (outcome) {
    case OscSubscriptions::Outcome::Added: {
        // Uses the same m_stateAnswers budget as Get, under its subscription key, so an address
        // that had the whole state recently gets only changes.
        const bool wholeState = m_stateAnswers.allow(peer.address, OscStateAnswers::subscription, m_clock.elapsed());
        m_log.limited(HubLog::Level::Event, subscriptionLine, peer.address.toString(),
                      wholeState ? QStringLiteral("OSC: %1 subscribes").arg(peerText(peer))
                                 : QStringLiteral("OSC: %1 subscribes; its address had the whole state less than %2 ms "
                                                  "ago, so only changes follow")
                                       .arg(peerText(peer))
                                       .arg(m_options.leaseMs));
        // From the next turn on: the datagrams read with this one (other subscriptions, renewals) are taken first.
        if (wholeState) {
            // Slices start at amplifier 0.
            m_wholeStatesOwed.append({peer, 0});
            m_sliceTimer.start();
        }
        return;
    }
    // A renewal sends nothing.
    case OscSubscriptions::Outcome::Renewed:
        return;
    case OscSubscriptions::Outcome::Full:
        refuse(sender, QByteArray(OscAddresses::subscribe.data(), OscAddresses::subscribe.size()),
               QStringLiteral("the hub already feeds %1 subscribers").arg(OscSubscriptions::defaultCapacity));
        return;
    case OscSubscriptions::Outcome::AddressFull:
        // Nothing is sent: the sender may be forged, and its every port would get an answer.
        m_log.limited(HubLog::Level::Event, subscriptionLine, peer.address.toString(),
                      QStringLiteral("OSC: %1 not subscribed: its address has %2 subscribers already")
                          .arg(peerText(peer))
                          .arg(OscSubscriptions::defaultCapacityPerAddress));
        return;
    }
}

int OscFront::subscriberCount() {
    // Counted at the heard-until moment, so leases lapsed by then are not counted.
    return int(m_subscriptions.current(heardUntilMs()).size());
}

void OscFront::refuse(const OscPeer& sender, const QByteArray& oscAddress, const QString& reason) {
    // Counts every refusal, including those neither logged nor sent.
    ++m_refusals;
    // A sender is told no more refusals than are logged: past the log's budget for it, neither goes out.
    // Counted per address whatever the port, since a forged sender can name every port.
    const OscPeer to = m_replyPorts.replyTo(sender, m_clock.elapsed());
    // The answer goes out only when limited accepts the log line, so the log and the replies share
    // one budget, keyed by the reply address.
    if (m_log.limited(
            HubLog::Level::Event, refusalLine, to.address.toString(),
            QStringLiteral("OSC: %1 %2 refused: %3")
                .arg(peerText(sender), QString::fromUtf8(oscAddress.isEmpty() ? "datagram" : oscAddress), reason)))
        send(to, errorMessage(oscAddress, reason));
}

void OscFront::send(const OscPeer& to, const OscMessage& message) {
    // Does nothing while closed.
    if (m_socket)
        m_socket->writeDatagram(encodeOscMessage(message), to.address, to.port);
}

void OscFront::sendAmplifier(const OscPeer& to, int amplifier, bool withSettings) {
    // The link always goes first. withSettings adds the settings (only if the core has read them),
    // each channel's name from 1 to channelCount, and the channel links.
    send(to, linkMessage(nameOf(amplifier), linkOf(amplifier)));
    if (!withSettings)
        return;
    if (const auto& settings = m_core.settings(amplifier))
        for (const OscMessage& message : settingsMessages(nameOf(amplifier), settings->state))
            send(to, message);
    for (int channel = 1; channel <= AmplifierState::channelCount; ++channel)
        send(to, channelNameMessage(nameOf(amplifier), channel, m_core.channelName(amplifier, channel)));
    send(to, linksMessage(nameOf(amplifier), m_core.links(amplifier)));
}

void OscFront::toSubscribers(const QList<OscMessage>& messages) {
    // Returns before any encoding when there is nothing to send, no socket or no current
    // subscriber.
    if (messages.isEmpty() || !m_socket)
        return;
    const QList<OscPeer> peers = m_subscriptions.current(heardUntilMs());
    if (peers.isEmpty())
        return;
    // Encoded once for every subscriber.
    QList<QByteArray> datagrams;
    datagrams.reserve(messages.size());
    for (const OscMessage& message : messages)
        datagrams.append(encodeOscMessage(message));
    for (const OscPeer& peer : peers)
        for (const QByteArray& datagram : datagrams)
            m_socket->writeDatagram(datagram, peer.address, peer.port);
}

void OscFront::sendWholeStateSlice() {
    // A subscriber whose lease ran out meanwhile is owed nothing more; one that subscribes again starts anew.
    const QList<OscPeer> current = m_subscriptions.current(heardUntilMs());
    m_wholeStatesOwed.removeIf([&current](const WholeStateOwed& owed) { return !current.contains(owed.peer); });
    if (m_wholeStatesOwed.isEmpty())
        return;
    // Subscribers take turns: the first one owed gets up to amplifiersPerSlice amplifiers and goes
    // to the back if some remain. With 40 amplifiers, A and B get 0–15 in turn, then 16–31 each,
    // then 32–39 each, one slice per turn.
    WholeStateOwed owed = m_wholeStatesOwed.takeFirst();
    for (int sent = 0; owed.nextAmplifier < m_core.amplifierCount() && sent < amplifiersPerSlice;
         ++owed.nextAmplifier) {
        // Removed amplifiers are passed over without counting toward the slice.
        if (m_core.removed(owed.nextAmplifier))
            continue;
        sendAmplifier(owed.peer, owed.nextAmplifier, true);
        ++sent;
    }
    // The rack size is read each time, so amplifiers added meanwhile are still sent.
    if (owed.nextAmplifier < m_core.amplifierCount())
        m_wholeStatesOwed.append(owed);
    if (!m_wholeStatesOwed.isEmpty())
        m_sliceTimer.start();
}

void OscFront::requestEnded(const RequestEnd& end) {
    const auto pending = m_pending.find(end.request);
    // Request ids this front did not submit, or dropped by close, are ignored.
    if (pending == m_pending.end())
        return;
    const Sender sender = pending->second;
    m_pending.erase(pending);
    if (end.outcome == Outcome::Confirmed)
        m_lastConfirmed[end.amplifier] = {end.request, sender};
    // A value replaced by a newer one to the same setting (a fader moving on) is no fault to tell the sender.
    if (end.outcome == Outcome::Confirmed || end.outcome == Outcome::Superseded || !m_socket)
        return;
    // The failure is told as a refusal, so it shares refuse's reply-port routing and budget.
    refuse({sender.address, sender.port}, sender.oscAddress,
           QStringLiteral("%1 on amplifier %2: %3")
               .arg(describeSettingCommand(end.command), nameOf(end.amplifier), end.reason));
}

void OscFront::changeNotApplied(const NotApplied& report) {
    // Subscribers, the sender among them, have had the real value as its feedback already; the sender also hears
    // that its value did not hold.
    const auto found = m_lastConfirmed.find(report.amplifier);
    // Acts only when the report is for the newest confirmed request on that amplifier; a report
    // about an older one is dropped.
    if (found == m_lastConfirmed.end() || found->second.first != report.request)
        return;
    const Sender sender = found->second.second;
    // Erased so that the sender hears the report once.
    m_lastConfirmed.erase(found);
    send(m_replyPorts.replyTo({sender.address, sender.port}, m_clock.elapsed()),
         notAppliedMessage(nameOf(report.amplifier), report.command.channel, report.command.setting,
                           report.command.value));
}

void OscFront::settingsChanged(int amplifier, const AmplifierSettings& settings) {
    // The amplifier index must be inside m_lastSent; amplifierChanged grows it for new amplifiers.
    std::optional<AmplifierState>& last = m_lastSent[size_t(amplifier)];
    // With nothing sent yet (unread before listen, or the amplifier just changed) all settings go
    // out; otherwise only the differences from what was last sent.
    toSubscribers(last ? changedSettingsMessages(nameOf(amplifier), *last, settings.state)
                       : settingsMessages(nameOf(amplifier), settings.state));
    last = settings.state;
}

void OscFront::linkStatusChanged(int amplifier, const LinkStatus& status) {
    const OscLink link = linkWord(status.state);
    // Because linkWord maps Connecting to Down, a move from Down to Connecting sends nothing.
    if (std::exchange(m_lastLink[size_t(amplifier)], link) != link)
        toSubscribers({linkMessage(nameOf(amplifier), link)});
}

void OscFront::amplifierChanged(int amplifier, AmplifierChange change) {
    const auto index = size_t(amplifier);
    // A new index grows all three tables; its link starts Down.
    if (index >= m_lastSent.size()) {
        m_lastSent.resize(index + 1);
        m_lastLink.resize(index + 1, OscLink::Down);
        m_rules.amplifierNames.resize(qsizetype(index) + 1);
    }
    // A new link has told subscribers nothing yet: its first read goes to them whole.
    m_lastSent[index].reset();
    // Drops the last confirmation, so a later not-applied report is not sent to someone who asked
    // before the change.
    m_lastConfirmed.erase(amplifier);
    // A removed amplifier is never named or numbered again; subscribers see its link go down, and nothing after.
    m_rules.amplifierNames[qsizetype(index)] =
        change == AmplifierChange::Removed ? QString() : m_core.address(amplifier).name;
    m_lastLink[index] = change == AmplifierChange::Removed ? OscLink::Down : linkOf(amplifier);
    // Sent even when the link word is unchanged, so subscribers learn of every added, changed or
    // removed amplifier.
    toSubscribers({linkMessage(nameOf(amplifier), m_lastLink[index])});
}

QString OscFront::nameOf(int amplifier) const {
    return m_core.address(amplifier).name;
}

OscLink OscFront::linkOf(int amplifier) const {
    return linkWord(m_core.status(amplifier).state);
}

OscLink OscFront::linkWord(LinkState state) {
    // Connecting and Down both become Down, and so does any value outside the switch.
    switch (state) {
    case LinkState::Up:
        return OscLink::Up;
    case LinkState::Updating:
        return OscLink::Updating;
    case LinkState::Connecting:
    case LinkState::Down:
        break;
    }
    return OscLink::Down;
}
