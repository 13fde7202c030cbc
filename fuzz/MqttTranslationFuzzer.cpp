// The MQTT front's reading of a set message: the first byte holds the flags (bit 0: the message was retained, bit 1:
// the hub allows phantom power), then comes the topic up to the first NUL byte (a topic never holds one), and the
// rest is the payload. Whatever the message, a change that gets through came on exactly the set topic of its
// amplifier, channel and row, was not retained, holds a value within its row's range (a step of a level: not 0, at
// most the level's top either way) that the payload stands for, and switches phantom power only where the hub allows
// it; a name gets through exactly when its payload is UTF-8 text no longer than the longest name, and is that text
// byte for byte; and a refusal says why.
#include "ChannelNames.h"
#include "FuzzCheck.h"
#include "MqttTopics.h"
#include "MqttTranslation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// One amplifier removed from the configuration (its place kept, empty), and one name beyond ASCII.
const MqttRules baseRules{QStringLiteral("hub-a"),
                          {QStringLiteral("stage-left"), QString(), QStringLiteral("b\u00fchne"), QStringLiteral("2")},
                          false};

QByteArray setTopic(const MqttRequest& request, QByteArrayView leaf) {
    return QByteArray("ostrel/") + baseRules.hubId.toUtf8() + '/' +
           baseRules.amplifierNames[request.amplifier].toUtf8() + '/' + QByteArray::number(request.command.channel) +
           '/' + leaf.toByteArray() + "/set";
}

// What a level's payload stands for, read on its own: a number with at most three digits before the point and six
// after it, rounded; nothing for anything else.
std::optional<double> levelNumber(const QString& trimmed) {
    QString digits = trimmed;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-')))
        digits.remove(0, 1);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? digits : digits.left(point);
    const QString fraction = point < 0 ? QString() : digits.mid(point + 1);
    const auto allDigits = [](const QString& text) {
        for (const QChar c : text)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        return true;
    };
    if (whole.isEmpty() || whole.size() > 3 || !allDigits(whole) || (point >= 0 && fraction.isEmpty()) ||
        fraction.size() > 6 || !allDigits(fraction))
        return std::nullopt;
    return trimmed.toDouble();
}

void checkChange(const MqttRequest& request, QByteArrayView topic, QByteArrayView payload, bool retained,
                 const MqttRules& rules) {
    check(!retained, "a retained message changes nothing");
    check(request.commandRead && !request.forName, "a change holds the command it asks for");
    check(request.amplifier >= 0 && request.amplifier < rules.amplifierNames.size() &&
              !rules.amplifierNames[request.amplifier].isEmpty(),
          "a change names an amplifier of the configuration");
    check(request.command.channel >= 1 && request.command.channel <= 4, "a change names channel 1 to 4");
    const MqttTopics::Row& row = MqttTopics::rowOf(request.command.setting);
    check(setTopic(request, row.name) == topic, "a change came on exactly its own set topic");
    if (request.command.setting == ChannelSetting::Phantom)
        check(rules.allowPhantom, "phantom power is switched only where the hub allows it");
    const QString value = QString::fromUtf8(payload).trimmed();
    if (row.maxLevel == 0) {
        check(!request.step, "a switch takes no step");
        const QString word = value.toLower();
        const bool on = word == QLatin1String("on") || word == QLatin1String("true") || word == QLatin1String("1");
        const bool off = word == QLatin1String("off") || word == QLatin1String("false") || word == QLatin1String("0");
        check(on || off, "a switch takes on/off, true/false or 1/0");
        check(request.command.value == (on ? 1 : 0), "a switch is set as the payload says");
        return;
    }
    const std::optional<double> number = levelNumber(value);
    check(number.has_value(), "a level takes a number");
    const bool signed_ = value.startsWith(QLatin1Char('+')) || value.startsWith(QLatin1Char('-'));
    check(request.step == signed_, "a level steps exactly when its number has a sign");
    check(std::fabs(*number - request.command.value) <= 0.5, "a level is its number, rounded");
    if (request.step)
        check(request.command.value != 0 && std::abs(request.command.value) <= row.maxLevel,
              "a step is not 0, and at most the level's top either way");
    else
        check(request.command.value >= 0 && request.command.value <= row.maxLevel, "a level is within its range");
}

void checkName(const MqttRequest& request, QByteArrayView topic, QByteArrayView payload, bool retained) {
    check(!retained, "a retained message changes nothing");
    check(request.forName && !request.commandRead, "a name is no change of a setting");
    check(setTopic(request, MqttTopics::name) == topic, "a name came on exactly its own set topic");
    check(payload.size() <= maxNamePayload, "a name's payload is no longer than the longest name");
    check(request.name.toUtf8() == payload, "a name is its payload's text, byte for byte");
    // Whatever the core's rule takes, the state file keeps and gives back as it was.
    if (channelNameProblem(request.name).isEmpty()) {
        const QByteArray kept = QJsonDocument(QJsonArray{request.name}).toJson(QJsonDocument::Compact);
        check(QJsonDocument::fromJson(kept).array().at(0).toString() == request.name,
              "a name the rule takes reads back the same from JSON");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool retained = (data[0] & 1) != 0;
    MqttRules rules = baseRules;
    rules.allowPhantom = (data[0] & 2) != 0;
    const QByteArrayView rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype end = rest.indexOf('\0');
    const QByteArrayView topic = end < 0 ? rest : rest.first(end);
    const QByteArrayView payload = end < 0 ? QByteArrayView() : rest.sliced(end + 1);

    const MqttRequest request = translateMqttSet(topic, payload, retained, rules);
    check((request.kind == MqttRequest::Kind::Refused) != request.reason.isEmpty(),
          "a message is refused exactly when it says why");
    switch (request.kind) {
    case MqttRequest::Kind::Change:
        checkChange(request, topic, payload, retained, rules);
        break;
    case MqttRequest::Kind::Name:
        checkName(request, topic, payload, retained);
        break;
    case MqttRequest::Kind::Refused: {
        // A name that could be taken is not refused: the core's rule decides about it, not the translation.
        for (int amplifier = 0; amplifier < rules.amplifierNames.size(); ++amplifier) {
            if (rules.amplifierNames[amplifier].isEmpty())
                continue;
            for (int channel = 1; channel <= 4; ++channel) {
                MqttRequest named;
                named.amplifier = amplifier;
                named.command.channel = channel;
                if (setTopic(named, MqttTopics::name) != topic || retained || payload.size() > maxNamePayload)
                    continue;
                QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                const QString text = decoder(payload);
                Q_UNUSED(text)
                check(decoder.hasError(), "a name of UTF-8 text within the length is not refused");
            }
        }
        break;
    }
    }
    return 0;
}
