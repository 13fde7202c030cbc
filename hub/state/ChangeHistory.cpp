/*
 * Converts change-history entries to and from their JSON form and keeps a bounded run of them,
 * numbered one apart, each with its compact JSON line made once. record numbers an entry and hands
 * it to keep, which caches the line, drops the oldest past the limit and moves m_lastSeq. after
 * and entry find an entry by its distance from the oldest kept, which holds only because the
 * numbers rise by one. fileBytes splices the cached lines into the common state-file framing. take
 * checks a whole file through entryFrom before anything kept is replaced.
 */
#include "ChangeHistory.h"

#include "ChannelNames.h"
#include "StateText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int channelCount = 4;
// Longer texts than any the hub writes: the amplifier's name, who asked, the scene.
constexpr qsizetype maxTextLength = 256;
// An entry's line is at most about 1 KB (the texts at their longest), so the limit's entries fit with room to spare.
constexpr qint64 maxEntryBytes = 1600;

// These are the ten keys of an entry; entryFrom insists on exactly ten fields, so adding a key
// means changing that count as well.
const QString entriesKey = QStringLiteral("entries");
const QString seqKey = QStringLiteral("seq");
const QString timeKey = QStringLiteral("time");
const QString amplifierKey = QStringLiteral("amplifier");
const QString channelKey = QStringLiteral("channel");
const QString channelNameKey = QStringLiteral("channelName");
const QString settingKey = QStringLiteral("setting");
const QString beforeKey = QStringLiteral("before");
const QString afterKey = QStringLiteral("after");
const QString whoKey = QStringLiteral("who");
const QString sceneKey = QStringLiteral("scene");

// Every setting but Gain and Limit is an on/off switch: valueJson writes a switch's values as
// booleans and valueFrom takes only booleans for it.
bool isSwitch(ChannelSetting setting) {
    return setting != ChannelSetting::Gain && setting != ChannelSetting::Limit;
}

// The highest level valueFrom accepts; a switch's values are 0 or 1.
int topOf(ChannelSetting setting) {
    return setting == ChannelSetting::Gain    ? AmplifierState::maxGain
           : setting == ChannelSetting::Limit ? AmplifierState::maxLimit
                                              : 1;
}

QJsonValue valueJson(ChannelSetting setting, int value) {
    return isSwitch(setting) ? QJsonValue(value != 0) : QJsonValue(value);
}

// A level has to be a whole JSON number from 0 to topOf: a Gain of 36 passes, 36.5 fails the trunc
// test, and a level above topOf or below 0 fails too.
std::optional<int> valueFrom(ChannelSetting setting, const QJsonValue& value) {
    if (isSwitch(setting))
        return value.isBool() ? std::optional(value.toBool() ? 1 : 0) : std::nullopt;
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > topOf(setting) || number != std::trunc(number))
        return std::nullopt;
    return int(number);
}

// mayBeEmpty is there for the scene, which is "" when no recall made the change; every other text
// must hold at least one character.
bool plainText(const QJsonValue& value, bool mayBeEmpty) {
    const QString text = value.toString();
    return value.isString() && (mayBeEmpty || !text.isEmpty()) && text.size() <= maxTextLength &&
           !hasControlCharacters(text);
}

// A missing field always fails: a number or string then reads as undefined, so the isDouble,
// isString, isBool or time checks reject it, which is why only the count of ten is checked up
// front.
std::optional<HistoryEntry> entryFrom(const QJsonValue& value, QString& error) {
    const QJsonObject object = value.toObject();
    if (!value.isObject() || object.size() != 10) {
        error = QStringLiteral("an entry is not an object of its ten fields");
        return std::nullopt;
    }
    HistoryEntry entry;
    const double seq = object.value(seqKey).toDouble(0);
    entry.time = QDateTime::fromString(object.value(timeKey).toString(), Qt::ISODateWithMs);
    const double channel = object.value(channelKey).toDouble(0);
    const std::optional<ChannelSetting> setting = channelSettingNamed(object.value(settingKey).toString());
    const QJsonValue channelName = object.value(channelNameKey);
    // The seq stays within 2^53 so that the double converts to quint64 exactly; the channel must
    // be a whole number from 1 to channelCount.
    if (!object.value(seqKey).isDouble() || seq < 1 || seq > 9007199254740992.0 || seq != std::trunc(seq) ||
        !entry.time.isValid() || !object.value(channelKey).isDouble() || channel < 1 || channel > channelCount ||
        channel != std::trunc(channel) || !setting || !plainText(object.value(amplifierKey), false) ||
        !plainText(object.value(whoKey), false) || !plainText(object.value(sceneKey), true) ||
        !channelName.isString() || !channelNameProblem(channelName.toString()).isEmpty()) {
        error = QStringLiteral("an entry's fields are not all of their kind");
        return std::nullopt;
    }
    const std::optional<int> before = valueFrom(*setting, object.value(beforeKey));
    const std::optional<int> after = valueFrom(*setting, object.value(afterKey));
    // before and after are checked against the setting only now, so that the error can name the
    // entry's number and its setting.
    if (!before || !after) {
        error = QStringLiteral("entry %1: its values are not those of %2")
                    .arg(quint64(seq))
                    .arg(channelSettingName(*setting));
        return std::nullopt;
    }
    entry.seq = quint64(seq);
    // The time is kept in UTC whatever offset the file gave it.
    entry.time = entry.time.toUTC();
    entry.amplifier = object.value(amplifierKey).toString();
    entry.channel = int(channel);
    entry.channelName = channelName.toString();
    entry.setting = *setting;
    entry.before = *before;
    entry.after = *after;
    entry.who = object.value(whoKey).toString();
    entry.scene = object.value(sceneKey).toString();
    return entry;
}

} // namespace

// seq goes out as a double, exact up to the 2^53 bound that entryFrom applies when the file is
// read back.
QJsonObject historyEntryJson(const HistoryEntry& entry) {
    return {{seqKey, double(entry.seq)},
            {timeKey, entry.time.toUTC().toString(Qt::ISODateWithMs)},
            {amplifierKey, entry.amplifier},
            {channelKey, entry.channel},
            {channelNameKey, entry.channelName},
            {settingKey, channelSettingName(entry.setting)},
            {beforeKey, valueJson(entry.setting, entry.before)},
            {afterKey, valueJson(entry.setting, entry.after)},
            {whoKey, entry.who},
            {sceneKey, entry.scene}};
}

// The file's size cap is 10,000 × 1600 = 16,000,000 bytes, taken from defaultLimit rather than
// from any history's own limit.
const StateFileFormat& changeHistoryFormat() {
    static const StateFileFormat format{QStringLiteral("ostrel-hub-history"), 1,
                                        ChangeHistory::defaultLimit * maxEntryBytes};
    return format;
}

// A limit below 1 is raised to 1, so at least the newest entry is always kept.
ChangeHistory::ChangeHistory(int limit)
    : m_limit(std::max(1, limit)) {}

// The line is made here and never again. With a limit of 3, a fourth entry drops the oldest.
// m_lastSeq follows each kept entry, so after take it is the last entry read from the file.
void ChangeHistory::keep(const HistoryEntry& entry) {
    m_entries.push_back({entry, QJsonDocument(historyEntryJson(entry)).toJson(QJsonDocument::Compact)});
    while (int(m_entries.size()) > m_limit)
        m_entries.pop_front();
    m_lastSeq = entry.seq;
}

// Any seq the caller set is replaced by one after the last, so numbering carries on across a
// history taken from the file.
const HistoryEntry& ChangeHistory::record(HistoryEntry entry) {
    entry.seq = m_lastSeq + 1;
    keep(entry);
    return m_entries.back().entry;
}

QList<HistoryEntry> ChangeHistory::after(quint64 seq, int most) const {
    // The numbers rise by one from the oldest kept, so the first one after seq is found by its distance.
    QList<HistoryEntry> found;
    // seq >= m_lastSeq returns early, which also keeps seq + 1 from overflowing.
    if (m_entries.empty() || seq >= m_lastSeq || most <= 0)
        return found;
    const quint64 first = m_entries.front().entry.seq;
    // Worked case: entries 91 to 100 kept, seq 95, most 3 gives from = max(96, 98) = 98, an offset
    // of 7, so 98, 99 and 100. With seq 50 and most 20, from is 81, which is raised to the oldest,
    // 91.
    const quint64 from = std::max(seq + 1, m_lastSeq >= quint64(most) ? m_lastSeq - quint64(most) + 1 : 1);
    for (auto kept = m_entries.begin() + qsizetype(std::max(from, first) - first); kept != m_entries.end(); ++kept)
        found << kept->entry;
    return found;
}

// With the oldest kept entry at 91, seq 95 is at index 4.
std::optional<HistoryEntry> ChangeHistory::entry(quint64 seq) const {
    if (m_entries.empty() || seq < m_entries.front().entry.seq || seq > m_lastSeq)
        return std::nullopt;
    return m_entries[size_t(seq - m_entries.front().entry.seq)].entry;
}

QByteArray ChangeHistory::fileBytes() const {
    // The framing as every state file has it, with the entries put into its empty list.
    const QByteArray framing = stateFileBytes(changeHistoryFormat(), {{entriesKey, QJsonArray()}});
    // The splice points are the first '[' after the entries key and the first ']' after that;
    // everything before and after them is kept from the framing as it is.
    const qsizetype open = framing.indexOf('[', framing.indexOf(entriesKey.toLatin1()));
    const qsizetype close = framing.indexOf(']', open);
    // The reserve counts ",\n" for each entry plus the closing newline, so the bytes are appended
    // without growing the buffer.
    qsizetype size = framing.size() + qsizetype(m_entries.size()) * 2 + 2;
    for (const Kept& kept : m_entries)
        size += kept.line.size();
    QByteArray bytes;
    bytes.reserve(size);
    bytes += framing.left(open + 1);
    bool first = true;
    for (const Kept& kept : m_entries) {
        bytes += std::exchange(first, false) ? "\n" : ",\n";
        bytes += kept.line;
    }
    bytes += '\n';
    bytes += framing.mid(close);
    return bytes;
}

// The entries are collected into a separate deque first, so a failing entry leaves the kept
// history as it was. The first number may be any from 1 on; after that each must be one more than
// the last. keep then trims to the limit, so the newest survive.
bool ChangeHistory::take(const QJsonObject& content, QString& error) {
    const QJsonValue entries = content.value(entriesKey);
    if (!entries.isArray()) {
        error = QStringLiteral("\"entries\" is not a list");
        return false;
    }
    std::deque<HistoryEntry> taken;
    for (const QJsonValue& value : entries.toArray()) {
        std::optional<HistoryEntry> entry = entryFrom(value, error);
        if (!entry)
            return false;
        if (!taken.empty() && entry->seq != taken.back().seq + 1) {
            error = QStringLiteral("entry %1 does not follow entry %2").arg(entry->seq).arg(taken.back().seq);
            return false;
        }
        taken.push_back(*entry);
    }
    m_entries.clear();
    for (const HistoryEntry& entry : taken)
        keep(entry);
    return true;
}
