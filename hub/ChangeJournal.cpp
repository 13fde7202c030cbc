/*
 * Turns each confirmed request end from the core into a numbered history entry and sends undos
 * back through HubCore::submit. The constructor connects three core signals. settingsChanged keeps
 * m_raised current for each amplifier, amplifierChanged forgets it, and requestEnded records an
 * entry. The core raises a request's end before the settings its confirmation brought. So when
 * requestEnded runs, m_raised still holds the value from before the change, and that is the value
 * an undo sends.
 */
#include "ChangeJournal.h"

#include "SceneRecall.h"

ChangeJournal::ChangeJournal(HubCore& core, int limit, QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_history(limit) {
    // Only the state part of the settings is kept, since an entry needs nothing but the channel
    // values.
    connect(
        &m_core, &HubCore::settingsChanged, this,
        [this](quint64, int amplifier, const AmplifierSettings& settings) { m_raised[amplifier] = settings.state; });
    // A new link in the same place starts from what it reads.
    connect(&m_core, &HubCore::amplifierChanged, this, [this](quint64, int amplifier) { m_raised.erase(amplifier); });
    connect(&m_core, &HubCore::requestEnded, this, [this](quint64, const RequestEnd& end) { requestEnded(end); });
}

void ChangeJournal::requestEnded(const RequestEnd& end) {
    // Only confirmed ends of amplifiers still in the rack are recorded. The index check covers an
    // end that arrives from an amplifier whose index no longer exists.
    if (end.outcome != Outcome::Confirmed || m_core.removed(end.amplifier) || end.amplifier >= m_core.amplifierCount())
        return;
    const auto raised = m_raised.find(end.amplifier);
    // With nothing raised yet for the amplifier, the value before is unknown, so no entry is made.
    if (raised == m_raised.end())
        return;
    const SettingCommand& command = end.command;
    // Channels are numbered from 1 and the array from 0. Channel 3 reads channels[2].
    const int before = settingValue(raised->second.channels[command.channel - 1], command.setting);
    // A change to the value the amplifier held already changed nothing: there is nothing to undo.
    if (before == command.value)
        return;
    HistoryEntry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.amplifier = m_core.address(end.amplifier).name;
    entry.channel = command.channel;
    entry.channelName = m_core.channelName(end.amplifier, command.channel);
    entry.setting = command.setting;
    entry.before = before;
    entry.after = command.value;
    // A recall's origin names the scene and then who asked for the recall.
    const std::optional<QString> scene = sceneOfOrigin(end.origin);
    entry.scene = scene.value_or(QString());
    // For a recall, the scene's recallOrigin prefix, built with an empty requester, is cut off the
    // front, which leaves who asked. requesterWithoutPort then drops the port. An origin that ends
    // up empty is shown as "a client".
    entry.who = requesterWithoutPort(scene ? end.origin.mid(recallOrigin(*scene, {}).size()) : end.origin);
    if (entry.who.isEmpty())
        entry.who = QStringLiteral("a client");
    emit recorded(m_history.record(entry));
}

ChangeJournal::Undo ChangeJournal::undo(ClientId client, quint64 seq, const QString& origin) {
    Undo undo;
    undo.entry = m_history.entry(seq);
    if (!undo.entry) {
        undo.submission.refusal = Refusal::NotValid;
        undo.submission.reason = QStringLiteral("the history holds no change %1").arg(seq);
        return undo;
    }
    // The undo sends the entry's value before back to the same channel and setting.
    undo.command = {undo.entry->channel, undo.entry->setting, undo.entry->before};
    // The amplifier is found by its name now, not by the index it had then, and removed amplifiers
    // are skipped. So an undo reaches whichever amplifier holds that name in the rack today.
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier) {
        if (!m_core.removed(amplifier) && m_core.address(amplifier).name == undo.entry->amplifier)
            undo.amplifier = amplifier;
    }
    if (undo.amplifier < 0) {
        undo.submission.refusal = Refusal::UnknownAmplifier;
        undo.submission.reason = QStringLiteral("amplifier %1 is not in the rack").arg(undo.entry->amplifier);
        return undo;
    }
    // The undo is refused or queued exactly like any other change. Its own confirmation becomes a
    // new entry in the history.
    undo.submission = m_core.submit(client, undo.amplifier, undo.command, origin);
    return undo;
}
