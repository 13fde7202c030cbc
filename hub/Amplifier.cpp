#include "Amplifier.h"

#include <QTimerEvent>

#include "ByteText.h"
#include "Protocol.h"
#include "SettingLine.h"

#include <algorithm>
#include <utility>

namespace {

// An amplifier that babbles (a fault, or something else on its address) is logged a few times a second and then as
// a count.
constexpr RepeatedLine unaskedLine{"%2: %1 more unasked \"X\" ignored and not logged"};
constexpr RepeatedLine droppedLine{"%2: %1 more pieces of what the amplifier sent dropped and not logged"};

QString seconds(int milliseconds) {
    return milliseconds % 1000 == 0 ? QStringLiteral("%1 s").arg(milliseconds / 1000)
                                    : QStringLiteral("%1 ms").arg(milliseconds);
}

} // namespace

Amplifier::Amplifier(int index, AmplifierAddress address, UpstreamLink* link, HubTimings timings, int queueLimit,
                     HubLog& log, QObject* parent)
    : QObject(parent)
    , m_index(index)
    , m_address(std::move(address))
    , m_link(link)
    , m_timings(timings)
    , m_queueLimit(queueLimit)
    , m_log(log) {
    m_link->setParent(this);
    connect(m_link, &UpstreamLink::opened, this, &Amplifier::opened);
    connect(m_link, &UpstreamLink::received, this, &Amplifier::received);
    connect(m_link, &UpstreamLink::lost, this, &Amplifier::fail);

    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &Amplifier::connectNow);
}

void Amplifier::timerEvent(QTimerEvent* event) {
    const int id = event->timerId();
    if (id == m_replyTimer.timerId()) {
        m_replyTimer.stop();
        timedOut();
    } else if (id == m_pollTimer.timerId()) {
        poll();
    } else if (id == m_deliveryTimer.timerId()) {
        checkDelivery();
    } else if (id == m_stopTimer.timerId()) {
        m_stopTimer.stop();
        finishStop();
    } else if (id == m_supersededTimer.timerId()) {
        m_supersededTimer.stop();
        endSuperseded();
    } else {
        QObject::timerEvent(event);
    }
}

QString Amplifier::prefix() const {
    return QStringLiteral("%1 (%2): ").arg(m_address.name, endpointOf(m_address));
}

void Amplifier::start() {
    if (std::exchange(m_started, true))
        return;
    m_log.event(prefix() + QStringLiteral("connecting"));
    connectNow();
}

void Amplifier::stop(Refusal why) {
    if (m_stopping || m_stopped)
        return;
    m_stopping = true;
    m_stopReason = why;
    refuseWaiting(why);
    switch (m_waiting) {
    case Waiting::Acknowledgement:
    case Waiting::Settings:
    case Waiting::Delivery:
        // Work that has reached the amplifier is seen to its end, within a bound.
        m_stopTimer.start(m_timings.stopTimeout, this);
        return;
    default:
        finishStop();
    }
}

void Amplifier::finishStop() {
    if (std::exchange(m_stopped, true))
        return;
    m_stopTimer.stop();
    m_replyTimer.stop();
    m_pollTimer.stop();
    m_retryTimer.stop();
    m_deliveryTimer.stop();
    m_link->close();
    // A confirmed change whose read never came is checked no further: a front waiting for its check stops waiting.
    if (const std::optional<Request> unchecked = std::exchange(m_checking, std::nullopt))
        emit changeChecked(unchecked->id, unchecked->client);
    const bool hubStops = m_stopReason == Refusal::Stopping;
    if (m_inFlight)
        endRequest(*std::exchange(m_inFlight, std::nullopt), Outcome::Unanswered, m_stopReason,
                   hubStops ? QStringLiteral("the hub stopped before the amplifier answered")
                            : QStringLiteral("%1 before it answered").arg(refusalText(m_stopReason)));
    m_update.reset();
    m_waiting = Waiting::Nothing;
    setStatus(LinkState::Down, hubStops ? QStringLiteral("the hub stopped") : refusalText(m_stopReason));
    // How full the queue got, for an operator sizing --queue (and for the fader benchmark, which reads this line).
    if (hubStops)
        m_log.event(prefix() +
                    QStringLiteral("at most %1 changes waited at once since the hub started").arg(m_longestQueue));
    endSuperseded();
    emit stopped();
}

int Amplifier::waitingCountOf(ClientId client) const {
    const auto found = m_waitingPerClient.find(client);
    return found == m_waitingPerClient.end() ? 0 : found->second;
}

Refusal Amplifier::refusalNow(const SettingCommand& command) const {
    if (m_stopping)
        return m_stopReason;
    if (m_status.state == LinkState::Updating)
        return Refusal::Updating;
    if (m_status.state != LinkState::Up)
        return Refusal::LinkDown;
    if (int(m_queue.size()) >= m_queueLimit && waitingClientFor(command) == noClient)
        return Refusal::QueueFull;
    return Refusal::None;
}

namespace {

bool sameSetting(const SettingCommand& one, const SettingCommand& other) {
    return one.channel == other.channel && one.setting == other.setting;
}

} // namespace

std::optional<int> Amplifier::pendingValue(const SettingCommand& command) const {
    // The queue holds at most one change per setting.
    const auto waiting = std::find_if(m_queue.begin(), m_queue.end(), [&command](const Request& request) {
        return sameSetting(request.command, command);
    });
    if (waiting != m_queue.end())
        return waiting->command.value;
    if (m_inFlight && sameSetting(m_inFlight->command, command))
        return m_inFlight->command.value;
    return std::nullopt;
}

ClientId Amplifier::waitingClientFor(const SettingCommand& command) const {
    const auto found = std::find_if(m_queue.begin(), m_queue.end(), [&command](const Request& request) {
        return sameSetting(request.command, command);
    });
    return found == m_queue.end() ? noClient : found->client;
}

void Amplifier::enqueue(RequestId request, ClientId client, const SettingCommand& command) {
    ++m_waitingPerClient[client];
    const auto found = std::find_if(m_queue.begin(), m_queue.end(), [&command](const Request& waiting) {
        return sameSetting(waiting.command, command);
    });
    if (found == m_queue.end()) {
        m_queue.push_back({request, client, command});
        m_longestQueue = std::max(m_longestQueue, int(m_queue.size()));
    } else {
        // The newer value takes the older one's place, so it goes out no later than the older one would have.
        m_superseded.push_back(std::exchange(*found, Request{request, client, command}));
        if (--m_waitingPerClient[m_superseded.back().client] == 0)
            m_waitingPerClient.erase(m_superseded.back().client);
        // A replaced request ends after submit() has returned, as every end does: the front has filed it by then.
        m_supersededTimer.start(0, this);
    }
    if (m_waiting == Waiting::Nothing)
        next();
}

// ---- The link -----------------------------------------------------------------------------------------------------

void Amplifier::connectNow() {
    if (m_stopping)
        return;
    m_rxBuffer.clear();
    m_waiting = Waiting::Connection;
    m_replyTimer.start(m_timings.connectTimeout, this);
    m_link->open(m_address.host, m_address.port);
}

void Amplifier::opened() {
    if (m_waiting != Waiting::Connection)
        return;
    readSettings();
}

void Amplifier::readSettings() {
    // As the window's settings request does: a reply is not read behind acknowledgements still held.
    m_rxBuffer.clear();
    m_waiting = Waiting::Settings;
    m_replyTimer.start(m_timings.replyTimeout, this);
    m_link->send(settingsRequest.toByteArray());
}

void Amplifier::poll() {
    if (m_waiting == Waiting::Nothing && m_status.state == LinkState::Up && m_queue.empty() && !m_stopping)
        readSettings();
}

void Amplifier::received(const QByteArray& chunk) {
    const QByteArray replySoFar = m_rxBuffer + chunk;
    const ReceiveOutcome outcome = receiveChunk(m_rxBuffer, chunk);
    switch (outcome.arrival) {
    case Arrival::Acknowledged:
        // The hub reads every "X" at once: one kept in the buffer would spoil the settings reply behind it.
        m_rxBuffer.clear();
        if (m_waiting == Waiting::Acknowledgement)
            acknowledged();
        else
            m_log.limited(HubLog::Level::Event, unaskedLine, prefix().chopped(2),
                          prefix() + QStringLiteral("ignored an \"X\" that came with no command waiting for it"));
        break;
    case Arrival::SettingsComplete:
        if (m_waiting == Waiting::Settings)
            settingsRead(replySoFar.right(remoteSettingsReplyLength));
        break;
    case Arrival::Discarded:
        m_log.limited(HubLog::Level::Event, droppedLine, prefix().chopped(2),
                      prefix() + QStringLiteral("dropped %1 from the amplifier").arg(printableExcerpt(replySoFar)));
        break;
    case Arrival::Waiting:
        break;
    }
}

void Amplifier::settingsRead(const QByteArray& reply) {
    m_replyTimer.stop();
    const DecodedSettings decoded = decodeSettings(reply.right(settingsStringLength));
    if (!decoded.ok()) {
        fail(QStringLiteral("the amplifier's settings reply %1 cannot be read: %2")
                 .arg(printableExcerpt(reply), decoded.error));
        return;
    }
    m_waiting = Waiting::Nothing;
    m_lastRead.start();
    m_leads = decoded.leads;
    const std::optional<Request> checked = std::exchange(m_checking, std::nullopt);
    const bool changed = !m_settings || m_settings->state != decoded.state;
    // On a new link: what was known before it, from this run or kept from the last.
    const bool newLink = m_status.state == LinkState::Connecting || m_status.state == LinkState::Down;
    const std::optional<AmplifierState> before = m_settings ? std::optional(m_settings->state) : m_lastKnown;
    m_settings = AmplifierSettings{reply, decoded.state};
    m_lastKnown.reset();
    const bool updateDone = m_update && m_update->ended && m_update->sending && m_update->undelivered == 0;
    if (updateDone || newLink) {
        m_update.reset();
        m_retryDelay = 0;
        m_pollTimer.start(m_timings.poll, this);
        setStatus(LinkState::Up);
    }
    if (changed)
        emit settingsChanged(*m_settings, noRequest, noClient, newLink);
    // The "X" said the amplifier took the change; these settings say whether it holds it.
    if (checked) {
        const SettingCommand& asked = checked->command;
        const int actual = settingValue(decoded.state.channels[asked.channel - 1], asked.setting);
        if (actual != asked.value)
            emit changeNotApplied({checked->id, checked->client, m_index, asked, actual});
        emit changeChecked(checked->id, checked->client);
    }
    if (newLink && before && *before != decoded.state)
        emit cameBackChanged(*before, decoded.state);
    next();
}

void Amplifier::acknowledged() {
    m_replyTimer.stop();
    const Request request = *std::exchange(m_inFlight, std::nullopt);
    m_waiting = Waiting::Nothing;
    // The "X" says the amplifier took the setting: the settings as confirmed are the last ones read with it applied,
    // in the characters of the last reply. The read that follows checks them before anything else is sent.
    AmplifierSettings confirmed = *m_settings;
    applySettingCommand(confirmed.state, request.command);
    const bool changed = confirmed.state != m_settings->state;
    confirmed.reply = confirmed.reply.left(remoteSettingsReplyLength - settingsStringLength) +
                      encodeSettings(confirmed.state, m_leads);
    m_settings = confirmed;
    m_checking = request;
    endRequest(request, Outcome::Confirmed, Refusal::None, {});
    if (changed)
        emit settingsChanged(*m_settings, request.id, request.client, false);
    readSettings();
}

void Amplifier::timedOut() {
    switch (m_waiting) {
    case Waiting::Connection:
        fail(QStringLiteral("no connection within %1").arg(seconds(m_timings.connectTimeout)));
        return;
    case Waiting::Acknowledgement: {
        const Request request = *std::exchange(m_inFlight, std::nullopt);
        const QString reason = QStringLiteral("no \"X\" within %1").arg(seconds(m_timings.replyTimeout));
        endRequest(request, Outcome::Unanswered, Refusal::None, reason);
        // Whatever comes late belongs to that command, never to the next one: read before sending anything else.
        readSettings();
        return;
    }
    case Waiting::Settings:
        fail(QStringLiteral("no settings reply within %1").arg(seconds(m_timings.replyTimeout)));
        return;
    case Waiting::Delivery:
        fail(QStringLiteral("the amplifier took no update bytes for %1").arg(seconds(m_timings.replyTimeout * 5)));
        return;
    case Waiting::UpdateIdle:
        readSettings();
        return;
    case Waiting::Nothing:
    case Waiting::Retry:
        return;
    }
}

// One thing at a time: the update once the link is free, else the oldest request; polls fill the idle time.
void Amplifier::next() {
    if (m_waiting != Waiting::Nothing)
        return;
    if (m_stopping) {
        finishStop();
        return;
    }
    if (m_update && !m_update->sending) {
        m_update->sending = true;
        sendUpdateBytes(std::exchange(m_update->held, QByteArray()));
        if (m_update->ended)
            endUpdate(m_update->client, m_update->complete);
        return;
    }
    if (m_queue.empty())
        return;
    m_inFlight = m_queue.front();
    m_queue.pop_front();
    if (--m_waitingPerClient[m_inFlight->client] == 0)
        m_waitingPerClient.erase(m_inFlight->client);
    m_waiting = Waiting::Acknowledgement;
    m_replyTimer.start(m_timings.replyTimeout, this);
    m_link->send(settingLine(m_inFlight->command));
}

void Amplifier::fail(const QString& reason) {
    m_link->close();
    if (const std::optional<Request> unchecked = std::exchange(m_checking, std::nullopt))
        emit changeChecked(unchecked->id, unchecked->client);
    m_replyTimer.stop();
    m_pollTimer.stop();
    m_deliveryTimer.stop();
    m_rxBuffer.clear();
    if (m_inFlight)
        endRequest(*std::exchange(m_inFlight, std::nullopt), Outcome::Unanswered, Refusal::LinkDown,
                   QStringLiteral("the link was lost before the amplifier answered: %1").arg(reason));
    refuseWaiting(Refusal::LinkDown);
    m_update.reset();
    m_waiting = Waiting::Nothing;
    setStatus(LinkState::Down, reason);
    if (m_stopping) {
        finishStop();
        return;
    }
    m_retryDelay = m_retryDelay == 0 ? m_timings.firstRetry : std::min(m_retryDelay * 2, m_timings.maxRetry);
    m_waiting = Waiting::Retry;
    m_retryTimer.start(m_retryDelay);
    emit retryScheduled(m_retryDelay);
}

bool Amplifier::retryNow() {
    if (m_waiting != Waiting::Retry || m_stopping)
        return false;
    m_retryTimer.stop();
    m_log.event(prefix() + QStringLiteral("trying again now, as asked"));
    connectNow();
    return true;
}

// ---- Updates ------------------------------------------------------------------------------------------------------

Refusal Amplifier::beginUpdate(ClientId client) {
    if (m_stopping)
        return m_stopReason;
    if (m_status.state == LinkState::Updating)
        return Refusal::Updating;
    if (m_status.state != LinkState::Up)
        return Refusal::LinkDown;
    m_update = Update{};
    m_update->client = client;
    refuseWaiting(Refusal::Updating);
    m_pollTimer.stop();
    setStatus(LinkState::Updating);
    next();
    return Refusal::None;
}

void Amplifier::passUpdate(ClientId client, const QByteArray& bytes) {
    if (!m_update || m_update->client != client || m_update->ended)
        return;
    if (m_update->sending)
        sendUpdateBytes(bytes);
    else
        m_update->held += bytes;
}

void Amplifier::sendUpdateBytes(const QByteArray& bytes) {
    if (!bytes.isEmpty())
        m_link->send(bytes);
}

void Amplifier::endUpdate(ClientId client, bool complete) {
    if (!m_update || m_update->client != client)
        return;
    m_update->ended = true;
    m_update->complete = complete;
    if (!m_update->sending)
        return; // next() ends it once the frames are out
    m_waiting = Waiting::Delivery;
    m_replyTimer.start(m_timings.replyTimeout * 5, this);
    m_deliveryTimer.start(m_timings.deliveryPoll, this);
    checkDelivery();
}

// The amplifier answers no update frame: TCP's acknowledgements are the only sign that it holds every byte.
void Amplifier::checkDelivery() {
    if (m_waiting != Waiting::Delivery)
        return;
    const qint64 undelivered = m_link->bytesUndelivered();
    if (undelivered != m_update->undelivered) {
        m_update->undelivered = undelivered;
        m_replyTimer.start(m_timings.replyTimeout * 5, this);
    }
    if (undelivered > 0)
        return;
    m_deliveryTimer.stop();
    m_log.event(prefix() + QStringLiteral("update delivered"));
    if (m_update->complete) {
        readSettings();
    } else {
        // Without its end record the amplifier ends the update after a pause; a request sooner would be taken as
        // update data.
        m_waiting = Waiting::UpdateIdle;
        m_replyTimer.start(m_timings.updateIdle, this);
    }
}

// ---- Requests and status ------------------------------------------------------------------------------------------

void Amplifier::endRequest(const Request& request, Outcome outcome, Refusal refusal, const QString& reason) {
    // Ends come in the order the requests were ended: a replaced request's first.
    endSuperseded();
    emit requestEnded({request.id, request.client, m_index, request.command, outcome, refusal, reason, {}});
}

void Amplifier::endSuperseded() {
    m_supersededTimer.stop();
    const std::vector<Request> superseded = std::exchange(m_superseded, {});
    for (const Request& request : superseded) {
        emit requestEnded({request.id,
                           request.client,
                           m_index,
                           request.command,
                           Outcome::Superseded,
                           Refusal::None,
                           QStringLiteral("replaced by a newer change to the same setting before it was sent"),
                           {}});
    }
}

void Amplifier::refuseWaiting(Refusal refusal) {
    std::deque<Request> waiting = std::exchange(m_queue, {});
    m_waitingPerClient.clear();
    for (const Request& request : waiting)
        endRequest(request, Outcome::Refused, refusal, refusalText(refusal));
}

void Amplifier::setStatus(LinkState state, const QString& reason) {
    if (state == LinkState::Up)
        m_reached = true;
    const LinkStatus status{state, reason, m_reached};
    if (status == m_status)
        return;
    m_status = status;
    if (state == LinkState::Down && !m_stopping)
        m_log.error(prefix() + QStringLiteral("link down: %1").arg(reason));
    else
        m_log.event(prefix() + QStringLiteral("link %1").arg(linkStateName(state)));
    emit statusChanged(m_status);
}
