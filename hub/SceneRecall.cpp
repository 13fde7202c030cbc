/*
 * Keeps named scenes and per-amplifier safe marks, and runs recalls by comparing a scene's values
 * with the core's confirmed settings. preview() builds a RecallPlan of items, and recall() turns
 * its Change items into requests under a client of its own, tracked in m_running and found again
 * through m_recallOfClient. submitWaiting() feeds each amplifier's queue while the share allows,
 * and requestEnded() records each outcome and feeds the next. finishIfDone() closes the recall
 * once nothing is in flight or waiting, logs the counts and emits recallEnded().
 */
#include "SceneRecall.h"

#include "SettingDifferences.h"
#include "SettingsString.h"

#include <QMetaObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The scene's value of one setting, or -1 where the scene holds none.
int sceneValue(const SnapshotAmplifier& amplifier, int channel, ChannelSetting setting) {
    // Looked up by the setting's selector and the zero-based channel; an absent index and a
    // negative one both become -1, which preview() treats as nothing to recall.
    const std::optional<int> index = amplifier.settings.index(SelectorArray(int(setting)), channel - 1);
    return index && *index >= 0 ? *index : -1;
}

// Encodes the confirmed state once and keeps both the raw bytes and their decoded form, with the
// amplifier's name and endpoint, so an import can match by name or by host.
SnapshotAmplifier snapshotOf(const AmplifierAddress& address, const AmplifierState& state) {
    const QByteArray raw = encodeSettings(state);
    return {address.name, endpointOf(address), decodeRemoteSettings(raw), raw};
}

// channelSafe matters only for Safe, picking the whole-channel wording when the channel mark is
// set and the row wording otherwise; Change gets an empty reason.
QString fateReason(RecallFate fate, bool channelSafe) {
    switch (fate) {
    case RecallFate::Change:
        return {};
    case RecallFate::Safe:
        return channelSafe ? QStringLiteral("the channel is safe") : QStringLiteral("the row is safe");
    case RecallFate::PhantomSafe:
        return QStringLiteral("phantom power is left unless included");
    case RecallFate::LinkDown:
        return QStringLiteral("the amplifier is not connected");
    case RecallFate::Updating:
        return QStringLiteral("an update is passing through");
    case RecallFate::NotInRack:
        return QStringLiteral("the hub has no amplifier of that name");
    case RecallFate::NotRead:
        return QStringLiteral("its settings were never read");
    }
    return {};
}

// " by web 127.0.0.1:50022" after a log line, or nothing when no one is named.
QString byWhom(const QString& who) {
    return who.isEmpty() ? QString() : QStringLiteral(" by %1").arg(who);
}

const QRegularExpression& originPattern() {
    static const QRegularExpression pattern(QStringLiteral("^scene \"(.*)\" by "),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

} // namespace

// Fate is decided first: safes and phantom give "left", and every other fate but Change gives "not
// recalled". Only a Change looks at its outcome, and one without an outcome reads "change" unless
// a reason was set.
QString recallItemWord(const RecallItem& item) {
    switch (item.fate) {
    case RecallFate::Change:
        break;
    case RecallFate::Safe:
    case RecallFate::PhantomSafe:
        return QStringLiteral("left");
    default:
        return QStringLiteral("not recalled");
    }
    if (!item.outcome)
        return item.reason.isEmpty() ? QStringLiteral("change") : QStringLiteral("refused");
    switch (*item.outcome) {
    case Outcome::Confirmed:
        return QStringLiteral("confirmed");
    case Outcome::Unanswered:
        return QStringLiteral("unanswered");
    case Outcome::Refused:
        return QStringLiteral("refused");
    case Outcome::Superseded:
        return QStringLiteral("superseded");
    }
    return {};
}

QString recallOrigin(const QString& scene, const QString& requester) {
    return QStringLiteral("scene \"%1\" by %2").arg(scene, requester);
}

// Any origin not in the recallOrigin() form, such as one a front uses for its own requests, gives
// nullopt.
std::optional<QString> sceneOfOrigin(const QString& origin) {
    const QRegularExpressionMatch match = originPattern().match(origin);
    return match.hasMatch() ? std::optional(match.captured(1)) : std::nullopt;
}

SceneRecall::SceneRecall(HubCore& core, HubLog& log, QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_log(log) {
    // Every request the core ends comes here; ends belonging to clients other than a running
    // recall's are dropped in requestEnded().
    connect(&m_core, &HubCore::requestEnded, this, [this](quint64, const RequestEnd& end) { requestEnded(end); });
}

// Replaces both lists outright and emits neither change signal.
void SceneRecall::take(const KeptScenes& kept) {
    m_scenes = kept.scenes;
    m_safes = kept.safes;
}

qsizetype SceneRecall::indexOf(const QString& name) const {
    const auto found =
        std::find_if(m_scenes.begin(), m_scenes.end(), [&](const Snapshot& scene) { return scene.scene == name; });
    return found == m_scenes.end() ? -1 : found - m_scenes.begin();
}

const Snapshot* SceneRecall::scene(const QString& name) const {
    const qsizetype index = indexOf(name);
    // The pointer is into m_scenes and stays valid only until that list next changes.
    return index < 0 ? nullptr : &m_scenes[index];
}

QString SceneRecall::save(const QString& name, const QStringList& amplifiers, bool phantom, const QString& who) {
    // The name is checked before any amplifier is looked at, so a bad name leaves everything
    // untouched.
    if (const QString problem = sceneNameProblem(name); !problem.isEmpty())
        return problem;
    Snapshot scene;
    scene.scene = name;
    scene.phantom = phantom;
    scene.time = QDateTime::currentDateTimeUtc();
    // Each named amplifier must be known and read; the first that is not stops the save with no
    // scene changed.
    for (const QString& named : amplifiers) {
        const int amplifier = m_core.findAmplifier(named);
        if (amplifier < 0)
            return refusalText(Refusal::UnknownAmplifier) + QStringLiteral(": ") + named;
        if (!m_core.settings(amplifier))
            return QStringLiteral("the settings of amplifier %1 were never read").arg(m_core.address(amplifier).name);
        scene.amplifiers << snapshotOf(m_core.address(amplifier), m_core.settings(amplifier)->state);
    }
    // With no names, every amplifier that is not removed and has been read is taken; the save
    // fails only when none qualifies.
    if (amplifiers.isEmpty()) {
        for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier) {
            if (!m_core.removed(amplifier) && m_core.settings(amplifier))
                scene.amplifiers << snapshotOf(m_core.address(amplifier), m_core.settings(amplifier)->state);
        }
        if (scene.amplifiers.isEmpty())
            return QStringLiteral("no amplifier's settings were read yet");
    }
    // A scene of the same name is overwritten in place and keeps its position in the list.
    if (const qsizetype index = indexOf(name); index >= 0)
        m_scenes[index] = scene;
    else
        m_scenes << scene;
    m_log.event(
        QStringLiteral("scene \"%1\" saved (%2 amplifiers)%3").arg(name).arg(scene.amplifiers.size()).arg(byWhom(who)));
    emit scenesChanged();
    return {};
}

QString SceneRecall::rename(const QString& name, const QString& newName, const QString& who) {
    const qsizetype index = indexOf(name);
    if (index < 0)
        return QStringLiteral("no scene is named \"%1\"").arg(name);
    if (const QString problem = sceneNameProblem(newName); !problem.isEmpty())
        return problem;
    // Renaming a scene to its own name passes this test and still logs and signals.
    if (newName != name && indexOf(newName) >= 0)
        return QStringLiteral("a scene is already named \"%1\"").arg(newName);
    m_scenes[index].scene = newName;
    m_log.event(QStringLiteral("scene \"%1\" renamed \"%2\"%3").arg(name, newName, byWhom(who)));
    emit scenesChanged();
    return {};
}

QString SceneRecall::remove(const QString& name, const QString& who) {
    const qsizetype index = indexOf(name);
    if (index < 0)
        return QStringLiteral("no scene is named \"%1\"").arg(name);
    m_scenes.removeAt(index);
    m_log.event(QStringLiteral("scene \"%1\" deleted%2").arg(name, byWhom(who)));
    emit scenesChanged();
    return {};
}

QString SceneRecall::setPhantom(const QString& name, bool phantom, const QString& who) {
    const qsizetype index = indexOf(name);
    if (index < 0)
        return QStringLiteral("no scene is named \"%1\"").arg(name);
    // Setting the flag the scene already has is no change, so nothing is logged or signalled.
    if (m_scenes[index].phantom == phantom)
        return {};
    m_scenes[index].phantom = phantom;
    m_log.event(
        QStringLiteral("scene \"%1\" %2 phantom power in recalls without an operator%3")
            .arg(name, phantom ? QStringLiteral("may switch") : QStringLiteral("no longer switches"), byWhom(who)));
    emit scenesChanged();
    return {};
}

QString SceneRecall::import(const Snapshot& snapshot, const QString& name, const QString& amplifier,
                            const QString& who) {
    Snapshot scene = snapshot;
    scene.scene = name.isEmpty() ? snapshot.scene : name;
    if (scene.scene.isEmpty())
        return QStringLiteral("the file names no scene: give it a name");
    if (const QString problem = sceneNameProblem(scene.scene); !problem.isEmpty())
        return problem;
    for (SnapshotAmplifier& kept : scene.amplifiers) {
        // A name the hub does not know falls through to the host match, which skips removed
        // amplifiers. Once matched, kept.name is rewritten to the hub's name, so the scene later
        // recalls by that name.
        int index = kept.name.isEmpty() ? -1 : m_core.findAmplifier(kept.name);
        for (int other = 0; index < 0 && other < m_core.amplifierCount(); ++other) {
            if (!m_core.removed(other) && sameHost(kept.host, endpointOf(m_core.address(other))))
                index = other;
        }
        if (index < 0 && !amplifier.isEmpty() && scene.amplifiers.size() == 1)
            index = m_core.findAmplifier(amplifier);
        if (index < 0)
            return QStringLiteral("the amplifier at %1 is not in the rack: name the hub's amplifier to take it")
                .arg(kept.host);
        kept.name = m_core.address(index).name;
    }
    // After mapping, two entries of the file can land on one hub amplifier (say, one matched by
    // name and another by host); this pairwise check refuses that.
    for (qsizetype one = 0; one < scene.amplifiers.size(); ++one) {
        for (qsizetype other = one + 1; other < scene.amplifiers.size(); ++other) {
            if (scene.amplifiers[one].name == scene.amplifiers[other].name)
                return QStringLiteral("amplifier %1 is in the file twice").arg(scene.amplifiers[one].name);
        }
    }
    // A time carried by the file is kept; only a missing one is stamped with now.
    if (scene.time.isNull())
        scene.time = QDateTime::currentDateTimeUtc();
    if (const qsizetype index = indexOf(scene.scene); index >= 0)
        m_scenes[index] = scene;
    else
        m_scenes << scene;
    m_log.event(QStringLiteral("scene \"%1\" imported (%2 amplifiers)%3")
                    .arg(scene.scene)
                    .arg(scene.amplifiers.size())
                    .arg(byWhom(who)));
    emit scenesChanged();
    return {};
}

void SceneRecall::setSafes(int amplifier, const AmplifierSafes& safes) {
    // An out-of-range, removed or unchanged amplifier is ignored without a signal; marks are
    // stored under the amplifier's current name.
    if (amplifier < 0 || amplifier >= m_core.amplifierCount() || m_core.removed(amplifier) ||
        this->safes(amplifier) == safes)
        return;
    m_safes[m_core.address(amplifier).name] = safes;
    emit safesChanged(amplifier);
}

AmplifierSafes SceneRecall::safes(int amplifier) const {
    if (amplifier < 0 || amplifier >= m_core.amplifierCount())
        return {};
    // Looked up by the amplifier's current name, so marks follow the name; an amplifier with no
    // entry gets default marks.
    const auto found = m_safes.find(m_core.address(amplifier).name);
    return found != m_safes.end() ? found->second : AmplifierSafes{};
}

QString SceneRecall::setSafe(int amplifier, int channel, std::optional<ChannelSetting> row, bool safe) {
    if (amplifier < 0 || amplifier >= m_core.amplifierCount() || m_core.removed(amplifier))
        return refusalText(Refusal::UnknownAmplifier);
    if (channel < 1 || channel > AmplifierState::channelCount)
        return QStringLiteral("the channel is not 1 to 4");
    const QString& name = m_core.address(amplifier).name;
    // The marks are copied, one mark is changed, and the whole set is written back, so an
    // amplifier with no entry gains one. Example: channel 2 with row Phantom changes
    // safes[1].rows[Phantom], while no row changes safes[1].channel.
    AmplifierSafes safes = this->safes(amplifier);
    ChannelSafes& marks = safes[size_t(channel - 1)];
    bool& mark = row ? marks.rows[size_t(*row)] : marks.channel;
    if (mark == safe)
        return {};
    mark = safe;
    m_safes[name] = safes;
    m_log.event(QStringLiteral("%1: %2 of channel %3 %4 for recalls")
                    .arg(name, row ? rowSafeWord(*row) : QStringLiteral("every row"), QString::number(channel),
                         safe ? QStringLiteral("safe") : QStringLiteral("no longer safe")));
    emit safesChanged(amplifier);
    return {};
}

RecallPlan SceneRecall::preview(const QString& name, bool includePhantom) const {
    RecallPlan plan;
    plan.scene = name;
    const Snapshot* scene = this->scene(name);
    if (!scene) {
        plan.error = QStringLiteral("no scene is named \"%1\"").arg(name);
        return plan;
    }
    for (const SnapshotAmplifier& kept : scene->amplifiers) {
        const int amplifier = m_core.findAmplifier(kept.name);
        RecallItem whole;
        whole.amplifierName = kept.name;
        whole.amplifier = amplifier;
        // A found index whose name differs from the scene's counts as not in the rack. That case
        // and never-read settings each give one whole-amplifier item with channel 0, and its
        // channels are skipped.
        if (amplifier < 0 || m_core.address(amplifier).name != kept.name)
            whole.fate = RecallFate::NotInRack, whole.amplifier = -1;
        else if (!m_core.settings(amplifier))
            whole.fate = RecallFate::NotRead;
        if (whole.fate != RecallFate::Change) {
            whole.reason = fateReason(whole.fate, false);
            plan.items << whole;
            continue;
        }
        // The link state is read once per amplifier and outranks the safes below, so an updating
        // amplifier reports Updating even for a safe channel.
        const LinkState link = m_core.status(amplifier).state;
        const RecallFate linkFate = link == LinkState::Up         ? RecallFate::Change
                                    : link == LinkState::Updating ? RecallFate::Updating
                                                                  : RecallFate::LinkDown;
        const AmplifierState& now = m_core.settings(amplifier)->state;
        const AmplifierSafes safes = this->safes(amplifier);
        for (int channel = 1; channel <= AmplifierState::channelCount; ++channel) {
            for (const ChannelSetting setting :
                 {ChannelSetting::Gain, ChannelSetting::Limit, ChannelSetting::Limiter, ChannelSetting::Phantom,
                  ChannelSetting::Pad, ChannelSetting::Filter}) {
                RecallItem item;
                item.amplifierName = kept.name;
                item.amplifier = amplifier;
                item.channel = channel;
                item.channelName = m_core.channelName(amplifier, channel);
                item.setting = setting;
                item.now = settingValue(now.channels[size_t(channel - 1)], setting);
                item.then = sceneValue(kept, channel, setting);
                // Only settings that the scene holds and that differ from the confirmed value
                // become items, so the plan is empty when the rack already matches the scene.
                if (item.then < 0 || item.then == item.now)
                    continue;
                const ChannelSafes& safe = safes[size_t(channel - 1)];
                // Precedence is link, then safe marks, then phantom, and anything else stays
                // Change. Example: phantom differing on an up link, not marked safe, with
                // includePhantom false gives PhantomSafe.
                if (linkFate != RecallFate::Change)
                    item.fate = linkFate;
                else if (safe.covers(setting))
                    item.fate = RecallFate::Safe;
                else if (setting == ChannelSetting::Phantom && !includePhantom)
                    item.fate = RecallFate::PhantomSafe;
                item.reason = fateReason(item.fate, safe.channel);
                plan.items << item;
            }
        }
    }
    return plan;
}

SceneRecall::Started SceneRecall::recall(const QString& name, bool includePhantom, const QString& requester) {
    // The plan is the preview's, so a recall always starts from what preview() would show; on
    // error it returns with id 0, and no client is joined and nothing is logged.
    Started started{0, preview(name, includePhantom)};
    if (!started.plan.error.isEmpty())
        return started;
    // Ids start at 1, which keeps 0 for the error case.
    const quint64 id = ++m_lastRecall;
    Running& running = m_running[id];
    running.plan = started.plan;
    running.origin = recallOrigin(name, requester);
    // A client per recall lets requestEnded() find the recall from the ending request's client.
    running.client = m_core.joinClient(running.origin);
    m_recallOfClient[running.client] = id;
    for (int item = 0; item < running.plan.items.size(); ++item) {
        const RecallItem& planned = running.plan.items[item];
        // Change items queue per amplifier in plan order. Whole-amplifier items and link-down or
        // updating settings are warned, while safe and phantom items are left without a warning.
        if (planned.fate == RecallFate::Change)
            running.waiting[planned.amplifier] << item;
        else if (planned.channel == 0 || planned.fate == RecallFate::LinkDown || planned.fate == RecallFate::Updating)
            m_log.warning(
                QStringLiteral("%1: %2: not recalled: %3").arg(running.origin, planned.amplifierName, planned.reason));
    }
    m_log.event(QStringLiteral("%1: recall begins").arg(running.origin));
    // The amplifiers with waiting items are listed first, then each is fed in ascending index
    // order.
    const QList<int> amplifiers = [&] {
        QList<int> keys;
        for (const auto& [amplifier, items] : running.waiting)
            keys << amplifier;
        return keys;
    }();
    for (int amplifier : amplifiers)
        submitWaiting(id, amplifier);
    started.recall = id;
    // The caller learns the id before the end can arrive, even when nothing was sent.
    QMetaObject::invokeMethod(
        this, [this, id] { finishIfDone(id); }, Qt::QueuedConnection);
    return started;
}

void SceneRecall::submitWaiting(quint64 recall, int amplifier) {
    Running& running = m_running.at(recall);
    QList<int>& waiting = running.waiting[amplifier];
    while (!waiting.isEmpty()) {
        RecallItem& item = running.plan.items[waiting.front()];
        const Submission submission =
            m_core.submit(running.client, amplifier, {item.channel, item.setting, item.then}, running.origin);
        // Whether this recall already has a request in flight to this amplifier decides what a
        // full share means below. With one in flight, its end resumes submitting; with none,
        // nothing would resume it, so the refusal is recorded on the item and the next item is
        // tried.
        const bool inFlight = std::any_of(running.requests.begin(), running.requests.end(), [&](const auto& entry) {
            return running.plan.items[entry.second].amplifier == amplifier;
        });
        // The recall's share of the queue is full: the rest follows as its requests end.
        if ((submission.refusal == Refusal::ShareFull || submission.refusal == Refusal::QueueFull) && inFlight)
            return;
        // Accepted requests are mapped to their item index for requestEnded(); accepted or
        // refused, the item then leaves the waiting list.
        if (submission.accepted()) {
            running.requests[submission.request] = waiting.front();
        } else {
            item.outcome = Outcome::Refused;
            item.reason = submission.reason;
        }
        waiting.removeFirst();
    }
}

void SceneRecall::requestEnded(const RequestEnd& end) {
    // Ends from other clients, and requests this recall did not send, are ignored.
    const auto recall = m_recallOfClient.find(end.client);
    if (recall == m_recallOfClient.end())
        return;
    Running& running = m_running.at(recall->second);
    const auto request = running.requests.find(end.request);
    if (request == running.requests.end())
        return;
    RecallItem& item = running.plan.items[request->second];
    // The item takes the core's outcome and reason. The freed slot lets submitWaiting() send more
    // for that amplifier before the end is checked.
    item.outcome = end.outcome;
    item.reason = end.reason;
    running.requests.erase(request);
    submitWaiting(recall->second, end.amplifier);
    finishIfDone(recall->second);
}

void SceneRecall::finishIfDone(quint64 recall) {
    const auto found = m_running.find(recall);
    // A recall ends only when no request is in flight and every waiting list is empty; an id
    // already finished is not found, so a second call does nothing.
    if (found == m_running.end() || !found->second.requests.empty())
        return;
    for (const auto& [amplifier, waiting] : found->second.waiting) {
        if (!waiting.isEmpty())
            return;
    }
    // Moved out before erase, because erase destroys the entry. The client is then left and its
    // mapping dropped, so later ends for it are ignored.
    const Running running = std::move(found->second);
    m_running.erase(found);
    m_recallOfClient.erase(running.client);
    m_core.leaveClient(running.client);
    int confirmed = 0;
    int failed = 0;
    int left = 0;
    // left counts every non-Change fate and confirmed needs Outcome::Confirmed. failed covers
    // every other Change: unanswered, refused, superseded, or refused before being taken.
    for (const RecallItem& item : running.plan.items) {
        if (item.fate != RecallFate::Change)
            ++left;
        else if (item.outcome == Outcome::Confirmed)
            ++confirmed;
        else
            ++failed;
    }
    m_log.event(QStringLiteral("%1: recall ended: %2 confirmed, %3 not confirmed, %4 left or not recalled")
                    .arg(running.origin)
                    .arg(confirmed)
                    .arg(failed)
                    .arg(left));
    // Emitted after the recall has been removed, so its id is no longer running when slots receive
    // it.
    emit recallEnded(recall, running.plan);
}
