/*
 * Reads one message on a set topic into an MqttRequest that is a change, a name or a refusal with
 * a readable reason. translateMqttSet splits the topic, checks it level by level, then hands the
 * payload to levelValue, switchValue or nameRequest depending on the ROW. Each check returns at
 * its first failure, keeping the fields already filled so the result can name what was read; Kind
 * stays Refused until every check has passed.
 */
#include "MqttTranslation.h"

#include "MqttTopics.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>

namespace {

MqttRequest refused(const QString& reason) {
    MqttRequest request;
    request.reason = reason;
    return request;
}

QString text(QByteArrayView bytes) {
    return QString::fromUtf8(bytes.data(), bytes.size());
}

const MqttTopics::Row* rowNamed(QByteArrayView name) {
    for (const MqttTopics::Row& row : MqttTopics::rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

// A read payload: the value, whether it was a signed step, and an error that is empty when the
// read succeeded.
struct Value {
    int value = 0;
    bool step = false;
    QString error;
};

Value levelValue(const MqttTopics::Row& row, const QString& payload) {
    // At most three digits before the point: anything larger is out of every range, and never overflows.
    static const QRegularExpression number(QStringLiteral("^([+-]?)([0-9]{1,3})(\\.[0-9]{1,6})?$"));
    const QRegularExpressionMatch match = number.match(payload);
    const QString name = text(row.name);
    if (!match.hasMatch())
        return {0, false,
                QStringLiteral("%1 takes a whole number 0 to %2, or a step such as +3 or -3, not \"%3\"")
                    .arg(name)
                    .arg(row.maxLevel)
                    .arg(payload)};
    const bool step = !match.captured(1).isEmpty();
    // std::lround rounds halves away from zero: "40.5" gives 41, "+2.5" a step of 3, and with a
    // top of 18, "18.5" gives 19, which is refused below.
    const long rounded = std::lround(payload.toDouble());
    // Any sign makes a step, so "-0" or "+0.4" round to a step of 0 and are refused.
    if (step) {
        if (rounded == 0 || std::labs(rounded) > row.maxLevel)
            return {0, true,
                    QStringLiteral("%1 step %2 is out of range: a step is -%3 to +%3, not 0")
                        .arg(name, payload)
                        .arg(row.maxLevel)};
        return {int(rounded), true, {}};
    }
    if (rounded > row.maxLevel)
        return {0, false, QStringLiteral("%1 %2 is out of range 0 to %3").arg(name, payload).arg(row.maxLevel)};
    return {int(rounded), false, {}};
}

Value switchValue(const MqttTopics::Row& row, const QString& payload) {
    const QString word = payload.toLower();
    if (word == QLatin1String("on") || word == QLatin1String("true") || word == QLatin1String("1"))
        return {1, false, {}};
    if (word == QLatin1String("off") || word == QLatin1String("false") || word == QLatin1String("0"))
        return {0, false, {}};
    return {0, false,
            QStringLiteral("%1 takes \"on\" or \"off\" (or true/false, 1/0), not \"%2\"").arg(text(row.name), payload)};
}

MqttRequest nameRequest(int amplifier, int channel, QByteArrayView payload) {
    // Amplifier, channel and forName are set before any check so that a refused name still names
    // them.
    MqttRequest request;
    request.amplifier = amplifier;
    request.command.channel = channel;
    request.forName = true;
    // The limit counts bytes before decoding, so an oversized payload is never decoded.
    if (payload.size() > maxNamePayload) {
        request.reason = QStringLiteral("a name of %1 bytes is too long: a channel's name is at most %2 characters")
                             .arg(payload.size())
                             .arg(maxChannelNameLength);
        return request;
    }
    // As it came: a byte order mark at the start is part of the name, not dropped (the core's rule decides).
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString name = decoder(payload);
    if (decoder.hasError()) {
        request.reason = QStringLiteral("a channel's name is UTF-8 text");
        return request;
    }
    request.kind = MqttRequest::Kind::Name;
    request.name = name;
    return request;
}

} // namespace

MqttRequest translateMqttSet(QByteArrayView topic, QByteArrayView payload, bool retained, const MqttRules& rules) {
    // Splits by hand on every '/', keeping empty levels: "ostrel/HUB//1/gain/set" gives six parts
    // with an empty AMP, and a leading '/' leaves an empty first part that fails the root check.
    const QList<QByteArrayView> parts = [&topic] {
        QList<QByteArrayView> split;
        qsizetype from = 0;
        for (qsizetype slash = topic.indexOf('/'); slash >= 0; slash = topic.indexOf('/', from)) {
            split << topic.sliced(from, slash - from);
            from = slash + 1;
        }
        split << topic.sliced(from);
        return split;
    }();
    if (parts.size() != 6 || parts[0] != MqttTopics::root || text(parts[1]) != rules.hubId ||
        parts[5] != MqttTopics::set)
        return refused(QStringLiteral("the hub takes changes on ostrel/%1/AMP/CH/ROW/set, not on %2")
                           .arg(rules.hubId, text(topic)));
    // A retained change would be carried out again on every connection of the hub, long after it was meant.
    if (retained)
        return refused(QStringLiteral("a retained message is no change: publish it without the retain flag (and "
                                      "clear the retained one with an empty retained message)"));
    // An empty AMP is refused outright because a removed amplifier keeps its place with an empty
    // name, which indexOf would otherwise find.
    const int amplifier = parts[2].isEmpty() ? -1 : int(rules.amplifierNames.indexOf(text(parts[2])));
    if (amplifier < 0)
        return refused(QStringLiteral("there is no amplifier \"%1\" on hub %2").arg(text(parts[2]), rules.hubId));
    const QByteArrayView channelPart = parts[3];
    if (channelPart.size() != 1 || channelPart[0] < '1' || channelPart[0] > '4')
        return refused(QStringLiteral("there is no channel \"%1\": channels are 1 to 4").arg(text(channelPart)));
    // A name is taken before the row lookup and before the maxSetPayload limit, since names have
    // their own limit and are not trimmed.
    if (parts[4] == MqttTopics::name)
        return nameRequest(amplifier, channelPart[0] - '0', payload);
    const MqttTopics::Row* row = rowNamed(parts[4]);
    if (!row)
        return refused(
            QStringLiteral("there is no row \"%1\": rows are gain, limit, limiter, phantom, pad and filter, and name")
                .arg(text(parts[4])));
    if (payload.size() > maxSetPayload)
        return refused(
            QStringLiteral("a payload of %1 bytes is no value (at most %2)").arg(payload.size()).arg(maxSetPayload));
    const QString value = text(payload).trimmed();
    // Only a setting's payload is trimmed; it is read as a level or a switch by whether the row
    // has a top level.
    const Value read = row->maxLevel > 0 ? levelValue(*row, value) : switchValue(*row, value);
    MqttRequest request = refused(read.error);
    // A refusal from here on names the amplifier, and the change when its value was read, for the result.
    request.amplifier = amplifier;
    // On a read error read.value is 0, so command then holds the channel and setting but no value
    // that was read, and commandRead stays false.
    request.command = {channelPart[0] - '0', row->setting, read.value};
    request.step = read.step;
    if (!read.error.isEmpty())
        return request;
    request.commandRead = true;
    // Phantom is checked after the value, so a malformed phantom payload is refused for its value,
    // while a well-formed one refused here keeps commandRead true.
    if (row->setting == ChannelSetting::Phantom && !rules.allowPhantom) {
        request.reason = QStringLiteral("phantom power is not switched over MQTT unless the hub runs with "
                                        "--mqtt-allow-phantom");
        return request;
    }
    request.kind = MqttRequest::Kind::Change;
    return request;
}
