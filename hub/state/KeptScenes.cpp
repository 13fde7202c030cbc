/*
 * Checks, writes and reads the saved scenes and the per-amplifier recall safes. Scenes are read
 * through snapshotFrom and must also pass the name and uniqueness checks; safes are four lists of
 * words per amplifier, mapped to ChannelSafes through the rows' names. A failure anywhere returns
 * nothing, with the reason in error.
 */
#include "KeptScenes.h"

#include "SettingText.h"
#include "StateText.h"

#include <QJsonArray>

#include <algorithm>

// It sits outside the anonymous namespace because the header declares it extern.
const QString channelSafeWord = QStringLiteral("channel");

namespace {

const QString scenesKey = QStringLiteral("scenes");
const QString safesKey = QStringLiteral("safes");
constexpr int maxSceneNameLength = 64;
// This order sets the order in which a channel's row words are written; rows are indexed by each
// setting's value.
constexpr ChannelSetting allSettings[]{ChannelSetting::Gain,    ChannelSetting::Limit, ChannelSetting::Limiter,
                                       ChannelSetting::Phantom, ChannelSetting::Pad,   ChannelSetting::Filter};

} // namespace

bool ChannelSafes::any() const {
    return channel || std::any_of(rows.begin(), rows.end(), [](bool safe) { return safe; });
}

QString rowSafeWord(ChannelSetting setting) {
    // The rows of a channel are in the same order as the selector arrays.
    return settingRowName(SelectorArray(int(setting)));
}

// A linear search over the six settings; any word that is not a row's name gives nothing.
std::optional<ChannelSetting> settingOfSafeWord(const QString& word) {
    for (ChannelSetting setting : allSettings) {
        if (rowSafeWord(setting) == word)
            return setting;
    }
    return std::nullopt;
}

// The length is counted in UTF-16 units, so a character outside the Basic Multilingual Plane
// counts as two, unlike the code-point count used for channel names.
QString sceneNameProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("a scene's name is empty");
    if (name.size() > maxSceneNameLength)
        return QStringLiteral("a scene's name is longer than %1 characters").arg(maxSceneNameLength);
    if (hasControlCharacters(name))
        return QStringLiteral("a scene's name holds control characters");
    // Half of a UTF-16 pair would come out of UTF-8 (the log, an export read elsewhere) as another name.
    if (!name.isValidUtf16())
        return QStringLiteral("a scene's name is not valid Unicode text");
    return {};
}

// Each channel's list holds "channel" first and then its rows in allSettings order, so a channel
// safe for gain and pad writes ["gain", "pad"].
QJsonValue amplifierSafesJson(const AmplifierSafes& safes) {
    QJsonArray channels;
    for (const ChannelSafes& channel : safes) {
        QJsonArray words;
        if (channel.channel)
            words << channelSafeWord;
        for (ChannelSetting setting : allSettings) {
            if (channel.rows[size_t(setting)])
                words << rowSafeWord(setting);
        }
        channels << words;
    }
    return channels;
}

// An empty list is a channel with no safe. A word that repeats only sets the same flag again, and
// "channel" can stand alongside rows' names; any other word rejects the whole amplifier.
std::optional<AmplifierSafes> amplifierSafesFrom(const QJsonValue& value) {
    if (!value.isArray() || value.toArray().size() != AmplifierState::channelCount)
        return std::nullopt;
    AmplifierSafes safes;
    for (int channel = 0; channel < AmplifierState::channelCount; ++channel) {
        const QJsonValue words = value.toArray().at(channel);
        if (!words.isArray())
            return std::nullopt;
        for (const QJsonValue& word : words.toArray()) {
            if (word.toString() == channelSafeWord)
                safes[size_t(channel)].channel = true;
            else if (const auto setting = settingOfSafeWord(word.toString()))
                safes[size_t(channel)].rows[size_t(*setting)] = true;
            else
                return std::nullopt;
        }
    }
    return safes;
}

const StateFileFormat& keptScenesFormat() {
    // A scene of a thousand amplifiers takes about 600 KiB.
    static const StateFileFormat format{QStringLiteral("ostrel-hub-scenes"), 1, 32 * 1024 * 1024};
    return format;
}

// An amplifier whose four channels have no safe is not written, so a rack without safes writes
// "safes": {}.
QJsonObject keptScenesJson(const KeptScenes& kept) {
    QJsonArray scenes;
    for (const Snapshot& scene : kept.scenes)
        scenes << snapshotObject(scene);
    QJsonObject safes;
    for (const auto& [name, amplifier] : kept.safes) {
        if (std::any_of(amplifier.begin(), amplifier.end(), [](const ChannelSafes& safe) { return safe.any(); }))
            safes.insert(name, amplifierSafesJson(amplifier));
    }
    return {{scenesKey, scenes}, {safesKey, safes}};
}

std::optional<KeptScenes> keptScenesFrom(const QJsonObject& content, QString& error) {
    if (!content.value(scenesKey).isArray() || !content.value(safesKey).isObject()) {
        error = QStringLiteral("\"scenes\" is not a list or \"safes\" not an object");
        return std::nullopt;
    }
    KeptScenes kept;
    for (const QJsonValue& value : content.value(scenesKey).toArray()) {
        // Scenes are counted from 1 in error messages, such as "scene 3: ...".
        const QString where = QStringLiteral("scene %1").arg(kept.scenes.size() + 1);
        std::optional<Snapshot> scene = snapshotFrom(value.toObject(), where, error);
        if (!scene)
            return std::nullopt;
        if (const QString problem = sceneNameProblem(scene->scene); !problem.isEmpty()) {
            error = QStringLiteral("%1: %2").arg(where, problem);
            return std::nullopt;
        }
        for (const SnapshotAmplifier& amplifier : scene->amplifiers) {
            if (amplifier.name.isEmpty() || hasControlCharacters(amplifier.name)) {
                error = QStringLiteral("%1: an amplifier's name is empty or holds control characters").arg(where);
                return std::nullopt;
            }
        }
        // Names are compared exactly, so scenes named "Show" and "show" can both be kept.
        if (std::any_of(kept.scenes.begin(), kept.scenes.end(),
                        [&](const Snapshot& other) { return other.scene == scene->scene; })) {
            error = QStringLiteral("%1: another scene has the same name").arg(where);
            return std::nullopt;
        }
        kept.scenes << *scene;
    }
    // Wrapping safes in the amplifiers object puts its keys through the same amplifier-name checks
    // as the other state files.
    const std::optional<QJsonObject> safes =
        amplifiersByName(withAmplifiers(content.value(safesKey).toObject()), error);
    if (!safes)
        return std::nullopt;
    for (auto entry = safes->begin(); entry != safes->end(); ++entry) {
        const std::optional<AmplifierSafes> amplifier = amplifierSafesFrom(entry.value());
        if (!amplifier) {
            error = QStringLiteral("the safes of amplifier \"%1\" are not four lists of \"channel\" and rows' names")
                        .arg(entry.key());
            return std::nullopt;
        }
        kept.safes[entry.key()] = *amplifier;
    }
    return kept;
}
