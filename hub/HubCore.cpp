/*
 * Owns one Amplifier per configured address, indexed by its position, and routes every client
 * request through submit(). submit() checks the client, the index, the setting, whether the hub is
 * stopping, the amplifier's own refusal and the client's share before it queues the command. Each
 * amplifier signal is raised again with a fresh m_sequence number, but only while that Amplifier
 * object is still current at its index. After a readdress or removal, the old object reaches
 * clients only through request ends and change checks. Reconfiguration adds at the end and marks
 * removals without shifting indices. stop() emits stopped only after every started amplifier has
 * reported back.
 */
#include "HubCore.h"

#include "SettingDifferences.h"
#include "SettingLine.h"

#include <algorithm>
#include <utility>

// This is what changedBy() names when the amplifier changed a setting without any request from the
// hub.
const QString amplifierItselfText = QStringLiteral("the amplifier itself");

HubCore::HubCore(HubConfig config, const UpstreamLinkFactory& makeLink, HubLog& log, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_makeLink(makeLink)
    , m_log(log) {
    // A queue limit below 1 is raised to 1, so shareOf() always has at least one place to divide.
    m_config.queueLimit = std::max(1, m_config.queueLimit);
    for (int index = 0; index < m_config.amplifiers.size(); ++index)
        m_amplifiers.push_back(makeAmplifier(index, m_config.amplifiers.at(index)));
}

Amplifier* HubCore::makeAmplifier(int index, const AmplifierAddress& address) {
    // Each amplifier gets its own link from the factory. The index given here is fixed for the
    // object's whole life, and isCurrent() compares it with m_amplifiers.
    auto* amplifier =
        new Amplifier(index, address, m_makeLink(this), m_config.timings, m_config.queueLimit, m_log, this);
    connect(amplifier, &Amplifier::settingsChanged, this,
            [this, index, amplifier](const AmplifierSettings& settings, RequestId cause, ClientId causeClient,
                                     bool firstRead) {
                if (!isCurrent(amplifier))
                    return;
                // A request's end (and with it who asked) is raised before the settings its "X" confirmed.
                if (cause != noRequest)
                    m_changedBy[index] = requesterWithoutPort(m_lastConfirmedBy[index]);
                else
                    m_changedBy[index] = firstRead ? std::nullopt : std::optional(amplifierItselfText);
                emit settingsChanged(++m_sequence, index, settings, cause, causeClient);
            });
    connect(amplifier, &Amplifier::cameBackChanged, this,
            [this, index, amplifier](const AmplifierState& lastKnown, const AmplifierState& now) {
                if (isCurrent(amplifier))
                    cameBackChanged(index, lastKnown, now);
            });
    connect(amplifier, &Amplifier::statusChanged, this, [this, index, amplifier](const LinkStatus& status) {
        if (!isCurrent(amplifier))
            return;
        // Statistics follow only the current amplifier's link state, so a stopping old link does
        // not disturb the counts of its replacement.
        m_stats.statusChanged(index, status.state);
        emit linkStatusChanged(++m_sequence, index, status);
    });
    connect(amplifier, &Amplifier::retryScheduled, this, [this, index, amplifier](int delayMs) {
        if (isCurrent(amplifier))
            emit retryScheduled(++m_sequence, index, delayMs);
    });
    // A request ends even when its amplifier has left the configuration: its requester is told how.
    connect(amplifier, &Amplifier::requestEnded, this, [this, amplifier](const RequestEnd& end) {
        // The origin kept at submit time replaces the origin the amplifier reports. logEnd()
        // erases the kept one, so it has to be read before logEnd() runs.
        RequestEnd told = end;
        if (const auto origin = m_origins.find(end.request); origin != m_origins.end())
            told.origin = origin->second;
        logEnd(amplifier->address(), told);
        // Ends of amplifiers that are no longer current still reach the statistics, under the
        // index they report.
        m_stats.requestEnded(end.amplifier, end.outcome);
        emit requestEnded(++m_sequence, told);
    });
    connect(amplifier, &Amplifier::changeNotApplied, this, [this, amplifier](const NotApplied& report) {
        if (!isCurrent(amplifier))
            return;
        const AmplifierAddress& address = amplifier->address();
        // The command is described again with the value the amplifier actually holds. The part
        // after the first " = " is that value as the log shows it.
        const QString kept = describeSettingCommand({report.command.channel, report.command.setting, report.actual});
        m_log.warning(QStringLiteral("%1 (%2): %3 from %4: acknowledged but not applied; the amplifier holds %5")
                          .arg(address.name, endpointOf(address), describeNamed(address.name, report.command),
                               m_lastConfirmedBy[report.amplifier], kept.section(QStringLiteral(" = "), 1)));
        emit changeNotApplied(++m_sequence, report);
    });
    // Like an end, the check of a confirmed change reaches a front that waits for it, whatever became of the amplifier.
    connect(amplifier, &Amplifier::changeChecked, this, &HubCore::changeChecked);
    // Every amplifier reports its stop here, including one replaced or removed.
    connect(amplifier, &Amplifier::stopped, this, [this, amplifier] { amplifierStopped(amplifier); });
    return amplifier;
}

bool HubCore::isCurrent(const Amplifier* amplifier) const {
    const int index = amplifier->index();
    // An index past the end, a different object at the index after a readdress, or a removed index
    // each make the amplifier not current.
    return index < amplifierCount() && m_amplifiers[index] == amplifier && !removed(index);
}

void HubCore::cameBackChanged(int amplifier, const AmplifierState& lastKnown, const AmplifierState& now) {
    // These are the commands that would turn the settings now back into the last known ones. They
    // appear in the log and are restored when that is configured.
    const QList<SettingCommand> back = commandsToMatch(lastKnown, now);
    QStringList words;
    for (const SettingCommand& command : back)
        words << describeNamed(m_amplifiers.at(amplifier)->address().name, command);
    const AmplifierAddress& address = m_amplifiers.at(amplifier)->address();
    const QString prefix = QStringLiteral("%1 (%2): ").arg(address.name, endpointOf(address));
    m_log.warning(prefix + QStringLiteral("came back with settings other than the last known; those were: %1")
                               .arg(words.join(QStringLiteral(", "))));
    emit changedWhileAway(++m_sequence, amplifier, lastKnown, now);
    if (!m_config.restoreAfterLoss)
        return;
    if (m_restorer == noClient)
        m_restorer = joinClient(QStringLiteral("the hub (--restore-after-loss)"));
    for (const SettingCommand& command : back) {
        // Phantom power is switched by an operator only.
        if (command.setting == ChannelSetting::Phantom) {
            m_log.warning(prefix + QStringLiteral("not restored: %1 (phantom power is switched by an operator only)")
                                       .arg(describeNamed(address.name, command)));
            continue;
        }
        // A restore goes through submit() like any client change, so a share, a stop or the
        // amplifier's own refusal can refuse it. A refusal is logged and the other commands still
        // go.
        const Submission submission = submit(m_restorer, amplifier, command);
        if (!submission.accepted())
            m_log.warning(
                prefix +
                QStringLiteral("not restored: %1: %2").arg(describeNamed(address.name, command), submission.reason));
    }
}

// One line per command that reached the amplifier, and per request refused after it was taken.
void HubCore::logEnd(const AmplifierAddress& address, const RequestEnd& end) {
    // Who asked is kept with the request, so that a client that has left by now is still named.
    const auto origin = m_origins.find(end.request);
    // The origin is erased once it is logged, so each request's origin is kept only until its end.
    const QString who = origin != m_origins.end() ? origin->second : QStringLiteral("a client");
    if (origin != m_origins.end())
        m_origins.erase(origin);
    // %5 is left open here and filled with the outcome below.
    const QString text = QStringLiteral("%1 (%2): %3 from %4: %5")
                             .arg(address.name, endpointOf(address), describeNamed(address.name, end.command), who);
    switch (end.outcome) {
    case Outcome::Confirmed:
        // The last confirmed requester is read by the settingsChanged handler and the not-applied
        // warning that follow this end.
        m_lastConfirmedBy[end.amplifier] = who;
        m_log.event(text.arg(QStringLiteral("confirmed")));
        break;
    case Outcome::Unanswered:
        m_log.event(text.arg(QStringLiteral("unanswered: ") + end.reason));
        break;
    case Outcome::Refused:
        m_log.event(text.arg(QStringLiteral("not sent: ") + end.reason));
        break;
    case Outcome::Superseded:
        m_log.event(text.arg(QStringLiteral("superseded: ") + end.reason));
        break;
    }
}

QString HubCore::describeNamed(const QString& amplifierName, const SettingCommand& command) const {
    const QString words = describeSettingCommand(command);
    const auto names = m_names.find(amplifierName);
    // Without names for the amplifier, or with a channel outside the name list or an empty name,
    // the plain description is used.
    if (names == m_names.end() || command.channel < 1 || command.channel > names->second.size() ||
        names->second.at(command.channel - 1).isEmpty())
        return words;
    const QString channel = QStringLiteral("channel %1").arg(command.channel);
    // Every "channel N" in the description gains the name in brackets.
    return QString(words).replace(channel,
                                  QStringLiteral("%1 (%2)").arg(channel, names->second.at(command.channel - 1)));
}

QString HubCore::channelName(int amplifier, int channel) const {
    // Names are kept by amplifier name, not by index, so they stay with the name through a
    // readdress.
    if (!validIndex(amplifier) || channel < 1 || channel > AmplifierState::channelCount)
        return {};
    const auto names = m_names.find(m_amplifiers[amplifier]->address().name);
    return names != m_names.end() && channel <= names->second.size() ? names->second.at(channel - 1) : QString();
}

QString HubCore::setChannelName(int amplifier, int channel, const QString& name, const QString& who) {
    if (!validIndex(amplifier))
        return refusalText(Refusal::UnknownAmplifier);
    if (channel < 1 || channel > AmplifierState::channelCount)
        return QStringLiteral("no such channel");
    if (const QString problem = channelNameProblem(name); !problem.isEmpty())
        return problem;
    // Setting the same name again, or clearing a channel that has no name, logs nothing and
    // signals nothing.
    if (channelName(amplifier, channel) == name)
        return {};
    const AmplifierAddress& address = m_amplifiers[amplifier]->address();
    QStringList& names = m_names[address.name];
    // The list is padded to four entries, so names[channel - 1] exists for every channel from 1 to
    // 4.
    while (names.size() < AmplifierState::channelCount)
        names << QString();
    const QString before = std::exchange(names[channel - 1], name);
    const QString prefix = QStringLiteral("%1 (%2): channel %3").arg(address.name, endpointOf(address)).arg(channel);
    if (name.isEmpty())
        m_log.event(QStringLiteral("%1 (%2) unnamed by %3").arg(prefix, before, who));
    else
        m_log.event(QStringLiteral("%1 named \"%2\" by %3").arg(prefix, name, who));
    emit channelNameChanged(++m_sequence, amplifier, channel, name);
    return {};
}

void HubCore::setLastKnown(int amplifier, const AmplifierState& state) {
    // Kept state is handed only to an amplifier that has read no settings yet. Once real settings
    // are known, they win.
    if (validIndex(amplifier) && !m_amplifiers[amplifier]->settings())
        m_amplifiers[amplifier]->setLastKnown(state);
}

std::optional<QString> HubCore::changedBy(int amplifier) const {
    const auto found = m_changedBy.find(amplifier);
    // A missing entry and a first read both give nullopt.
    return found != m_changedBy.end() ? found->second : std::nullopt;
}

void HubCore::start() {
    // exchange returns the old flag, so a second start() does nothing.
    if (std::exchange(m_started, true))
        return;
    for (Amplifier* amplifier : m_amplifiers)
        startAmplifier(amplifier);
}

void HubCore::startAmplifier(Amplifier* amplifier) {
    // m_running counts the amplifiers started, and amplifierStopped() counts them back down.
    ++m_running;
    amplifier->start();
}

void HubCore::stop() {
    if (std::exchange(m_stopping, true))
        return;
    // When nothing was ever started, stopped is emitted at once, because no amplifier will report.
    if (m_running == 0) {
        emit stopped();
        return;
    }
    for (Amplifier* amplifier : m_amplifiers)
        amplifier->stop();
}

bool HubCore::retryNow(int amplifier) {
    return validIndex(amplifier) && !m_stopping && m_amplifiers[amplifier]->retryNow();
}

void HubCore::amplifierStopped(Amplifier* amplifier) {
    // One replaced by a link to another address has no place left; a removed one keeps its place for its address.
    if (std::find(m_amplifiers.begin(), m_amplifiers.end(), amplifier) == m_amplifiers.end())
        amplifier->deleteLater();
    // stopped is emitted when the last running amplifier stops, and only during stop(). A
    // readdress also passes through here, but without stop() it emits nothing.
    if (--m_running == 0 && m_stopping)
        emit stopped();
}

int HubCore::findAmplifier(const QString& nameOrNumber) const {
    for (int index = 0; index < amplifierCount(); ++index) {
        // Names are tried first, so an amplifier named "3" wins over the third amplifier.
        if (!removed(index) && m_amplifiers[index]->address().name == nameOrNumber)
            return index;
    }
    bool isNumber = false;
    const int number = nameOrNumber.toInt(&isNumber);
    // A number is accepted only in its plain form and is counted from 1. "2" gives index 1, while
    // "02" or "+2" give -1.
    return isNumber && validIndex(number - 1) && nameOrNumber == QString::number(number) ? number - 1 : -1;
}

int HubCore::shareOf(int amplifier) const {
    const auto countOf = [this](int key) {
        const auto found = m_clientCounts.find(key);
        return found == m_clientCounts.end() ? 0 : found->second;
    };
    // Clients bound to this amplifier and clients bound to all amplifiers share its queue limit.
    // Example: a limit of 10 with 3 clients on the amplifier and 1 on all gives 10 / 4 = 2 places
    // each. With more clients than places, each client still gets 1.
    const int clients = countOf(amplifier) + (amplifier == allAmplifiers ? 0 : countOf(allAmplifiers));
    return std::max(1, m_config.queueLimit / std::max(1, clients));
}

ClientId HubCore::joinClient(const QString& description, int amplifier) {
    const ClientId client = ++m_lastClient;
    // A client joined with an invalid index is counted as a client of all amplifiers.
    const int key = validIndex(amplifier) ? amplifier : allAmplifiers;
    m_clients[client] = {description, key};
    ++m_clientCounts[key];
    return client;
}

void HubCore::leaveClient(ClientId client) {
    const auto found = m_clients.find(client);
    if (found == m_clients.end())
        return;
    const auto count = m_clientCounts.find(found->second.amplifier);
    // A count that reaches zero is erased, so m_clientCounts holds only keys that have clients.
    if (count != m_clientCounts.end() && --count->second == 0)
        m_clientCounts.erase(count);
    m_clients.erase(found);
}

Submission HubCore::submit(ClientId client, int amplifier, const SettingCommand& command, const QString& origin) {
    Submission submission;
    // The checks run in this order, so only the first that fails is reported. For example, an
    // unknown client is reported even when the amplifier is unknown too.
    if (!m_clients.contains(client))
        submission.refusal = Refusal::UnknownClient;
    else if (!validIndex(amplifier))
        submission.refusal = Refusal::UnknownAmplifier;
    else if (!isValidSetting(command))
        submission.refusal = Refusal::NotValid;
    else if (m_stopping)
        submission.refusal = Refusal::Stopping;
    else if (const Refusal now = m_amplifiers[amplifier]->refusalNow(command); now != Refusal::None)
        submission.refusal = now;
    // Replacing one's own waiting change takes no further place; replacing another client's takes one.
    else if (m_amplifiers[amplifier]->waitingClientFor(command) != client &&
             m_amplifiers[amplifier]->waitingCountOf(client) >= shareOf(amplifier))
        submission.refusal = Refusal::ShareFull;
    if (!submission.accepted()) {
        submission.reason = refusalText(submission.refusal);
        // A refusal is counted only against an amplifier that exists.
        if (validIndex(amplifier))
            m_stats.refusedAtOnce(amplifier);
        return submission;
    }
    // Request numbers only grow and are never reused.
    submission.request = ++m_lastRequest;
    // An empty origin falls back to the client's description as given at join.
    m_origins[submission.request] = origin.isEmpty() ? m_clients.at(client).description : origin;
    m_amplifiers[amplifier]->enqueue(submission.request, client, command);
    return submission;
}

QList<HubCore::ChannelSubmission> HubCore::submitLinked(ClientId client, int amplifier, const QList<int>& channels,
                                                        ChannelSetting setting, int value, const QString& origin) {
    QList<ChannelSubmission> submissions;
    // Each channel is submitted on its own, so a refusal on one channel does not stop the others.
    for (int channel : withLinkedChannels(links(amplifier), channels)) {
        const SettingCommand command{channel, setting, value};
        submissions << ChannelSubmission{command, submit(client, amplifier, command, origin)};
    }
    return submissions;
}

Submission HubCore::submitStep(ClientId client, int amplifier, int channel, ChannelSetting setting, int step,
                               const QString& origin) {
    return stepTo(client, amplifier, channel, setting, step, origin).submission;
}

HubCore::ChannelSubmission HubCore::stepTo(ClientId client, int amplifier, int channel, ChannelSetting setting,
                                           int step, const QString& origin) {
    // The command holds the step until the new value is worked out, so a refused result reports
    // the step as its value.
    ChannelSubmission result{{channel, setting, step}, {}};
    Submission& refused = result.submission;
    if (!validIndex(amplifier))
        refused.refusal = Refusal::UnknownAmplifier;
    else if ((setting != ChannelSetting::Gain && setting != ChannelSetting::Limit) || channel < 1 ||
             channel > AmplifierState::channelCount)
        refused.refusal = Refusal::NotValid;
    else if (!m_amplifiers[amplifier]->settings())
        refused.refusal = Refusal::SettingsUnknown;
    if (!refused.accepted()) {
        refused.reason = refusalText(refused.refusal);
        return result;
    }
    const Amplifier& target = *m_amplifiers[amplifier];
    // The step starts from the value still waiting to be sent, if any, and otherwise from the
    // confirmed one. Example: gain confirmed at 20 with 25 waiting and a step of -3 gives 22.
    // Values are clamped from 0 to the setting's maximum.
    const int base = target.pendingValue({channel, setting, 0})
                         .value_or(settingValue(target.settings()->state.channels[channel - 1], setting));
    const int top = setting == ChannelSetting::Gain ? AmplifierState::maxGain : AmplifierState::maxLimit;
    result.command.value = std::clamp(base + step, 0, top);
    result.submission = submit(client, amplifier, result.command, origin);
    return result;
}

QList<HubCore::ChannelSubmission> HubCore::stepLinked(ClientId client, int amplifier, const QList<int>& channels,
                                                      ChannelSetting setting, int step, const QString& origin) {
    QList<ChannelSubmission> submissions;
    // Each linked channel steps from its own value, so linked channels keep their offsets rather
    // than being set equal.
    for (int channel : withLinkedChannels(links(amplifier), channels))
        submissions << stepTo(client, amplifier, channel, setting, step, origin);
    return submissions;
}

ChannelLinks HubCore::links(int amplifier) const {
    const auto found = m_links.find(amplifier);
    // An index that is no longer valid gives no links, even if an entry is still kept for it.
    return found != m_links.end() && validIndex(amplifier) ? found->second : ChannelLinks{};
}

QString HubCore::setLinks(int amplifier, const ChannelLinks& links) {
    if (!validIndex(amplifier))
        return refusalText(Refusal::UnknownAmplifier);
    if (const QString problem = channelLinksProblem(links); !problem.isEmpty())
        return problem;
    const ChannelLinks sorted = sortedChannelLinks(links);
    // exchange returns the old links, so the log and the signal happen only when the sorted links
    // change. The log shows groups such as "1-2, 3-4".
    if (std::exchange(m_links[amplifier], sorted) != sorted) {
        QStringList groups;
        for (const ChannelGroup& group : sorted) {
            QStringList channels;
            for (int channel : group)
                channels << QString::number(channel);
            groups << channels.join(QLatin1Char('-'));
        }
        const AmplifierAddress& address = m_amplifiers[amplifier]->address();
        m_log.event(QStringLiteral("%1 (%2): channels linked: %3")
                        .arg(address.name, endpointOf(address),
                             groups.isEmpty() ? QStringLiteral("none") : groups.join(QStringLiteral(", "))));
        emit channelLinksChanged(++m_sequence, amplifier, sorted);
    }
    return {};
}

Refusal HubCore::beginUpdate(ClientId client, int amplifier) {
    if (!m_clients.contains(client))
        return Refusal::UnknownClient;
    if (!validIndex(amplifier))
        return Refusal::UnknownAmplifier;
    if (m_stopping)
        return Refusal::Stopping;
    // The amplifier decides the rest, such as an update already held by another client.
    return m_amplifiers[amplifier]->beginUpdate(client);
}

void HubCore::passUpdate(ClientId client, int amplifier, const QByteArray& frames) {
    // An unknown index is ignored without any answer.
    if (validIndex(amplifier))
        m_amplifiers[amplifier]->passUpdate(client, frames);
}

void HubCore::endUpdate(ClientId client, int amplifier, bool complete) {
    if (validIndex(amplifier))
        m_amplifiers[amplifier]->endUpdate(client, complete);
}

// ---- The configuration read again ----------------------------------------------------------------------------------

int HubCore::addAmplifier(const AmplifierAddress& address) {
    // No amplifier is added while stopping, and -1 tells the caller so.
    if (m_stopping)
        return -1;
    // The new amplifier always takes the next index at the end. Removed indices are never reused.
    const int index = amplifierCount();
    Amplifier* amplifier = makeAmplifier(index, address);
    m_amplifiers.push_back(amplifier);
    // The fronts take it in (and the kept settings are handed to it) before its first event.
    emit amplifierChanged(++m_sequence, index, AmplifierChange::Added);
    // Before start(), start() itself starts it later with the others.
    if (m_started)
        startAmplifier(amplifier);
    return index;
}

void HubCore::removeAmplifier(int amplifier) {
    if (!validIndex(amplifier) || m_stopping)
        return;
    // The index stays in m_amplifiers, so the other amplifiers keep their indices. Its links are
    // forgotten, but its channel names are kept under its name.
    m_removed.insert(amplifier);
    m_links.erase(amplifier);
    // A removed amplifier that was never started is not stopped, so m_running never counted it.
    if (m_started)
        m_amplifiers[amplifier]->stop(Refusal::Removed);
    emit amplifierChanged(++m_sequence, amplifier, AmplifierChange::Removed);
}

void HubCore::readdressAmplifier(int amplifier, const AmplifierAddress& address) {
    if (!validIndex(amplifier) || m_stopping)
        return;
    // The new object takes the index before the old one stops, so isCurrent() silences the old
    // one. amplifierStopped() then no longer finds the old object in m_amplifiers and deletes it.
    Amplifier* old = std::exchange(m_amplifiers[amplifier], makeAmplifier(amplifier, address));
    if (m_started)
        old->stop(Refusal::Readdressed);
    else
        old->deleteLater();
    // The fronts hear of the new link before it starts, as with an added amplifier.
    emit amplifierChanged(++m_sequence, amplifier, AmplifierChange::Readdressed);
    if (m_started)
        startAmplifier(m_amplifiers[amplifier]);
}
