// The web front's reading of what a browser page or a script sends: the first byte picks a WebSocket message (even)
// or the body of an HTTP change (odd), the rest is the text. Whatever the text, a request that gets through names a
// known amplifier and a valid setting whose command line the emulator reads back as the same setting, a phantom
// power change gets through only with "allowPhantom": true, a refused request says why and carries no change, and
// the answers the front writes about it are JSON objects again. A key found twice in any JSON text is one of its keys,
// and none is found twice in what Qt writes back.
#include "DeviceCommand.h"
#include "DuplicateJsonKey.h"
#include "FuzzCheck.h"
#include "Protocol.h"
#include "RowNames.h"
#include "WebMessages.h"
#include "WebRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

const QStringList amplifierNames{QStringLiteral("stage-left"), QStringLiteral("2"), QStringLiteral("foyer_b")};

SelectorArray arrayOf(ChannelSetting setting) {
    switch (setting) {
    case ChannelSetting::Gain:
        return SelectorArray::Gain;
    case ChannelSetting::Limit:
        return SelectorArray::Limit;
    case ChannelSetting::Limiter:
        return SelectorArray::LimitOnOff;
    case ChannelSetting::Phantom:
        return SelectorArray::Phantom;
    case ChannelSetting::Pad:
        return SelectorArray::Pad;
    case ChannelSetting::Filter:
        return SelectorArray::Filter;
    }
    return SelectorArray::Gain;
}

// The command must be one the amplifier takes, meaning exactly what the request meant.
void checkCommand(const SettingCommand& command) {
    check(command.channel >= 1 && command.channel <= AmplifierState::channelCount, "the channel is 1 to 4");
    const std::optional<RowName> row = rowNamed(QString(rowName(command.setting)));
    check(row.has_value(), "the setting is one of the six rows");
    check(command.value >= 0 && command.value <= row->maxValue, "the value is within its row");
    const QByteArray line = settingCommand(arrayOf(command.setting), command.channel - 1, command.value);
    const DeviceCommand read = parseDeviceCommand(line);
    check(read.kind == DeviceCommand::Kind::Setting && read.setting == command,
          "the amplifier reads the command line as the requested setting");
}

// A step of a level: gain or limit, within the level's top either way, never 0.
void checkStep(const SettingCommand& command) {
    check(command.channel >= 1 && command.channel <= AmplifierState::channelCount, "the channel is 1 to 4");
    check(command.setting == ChannelSetting::Gain || command.setting == ChannelSetting::Limit,
          "only gain and limit step");
    check(command.value != 0 && std::abs(command.value) <= AmplifierState::maxGain, "a step is 1 to 66 either way");
}

bool phantomAllowed(QByteArrayView text) {
    return QJsonDocument::fromJson(text.toByteArray()).object().value(QLatin1String("allowPhantom")) == true;
}

// Whether any object in the value has this key.
bool hasKey(const QJsonValue& value, const QString& key) {
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.contains(key))
            return true;
        for (const QJsonValue& member : object)
            if (hasKey(member, key))
                return true;
    } else if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            if (hasKey(item, key))
                return true;
    }
    return false;
}

// A key found twice is a key of the document; the document Qt writes back has each key once.
void checkDuplicateKeys(QByteArrayView text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray());
    if (document.isNull())
        return;
    const QJsonValue root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    if (const std::optional<QString> key = duplicateJsonKey(text))
        check(hasKey(root, *key), "a key found twice is a key of the document");
    check(!duplicateJsonKey(document.toJson(QJsonDocument::Compact)), "a document Qt writes has each key once");
}

void checkAnswerIsJson(const QByteArray& answer) {
    check(QJsonDocument::fromJson(answer).isObject(), "every answer is a JSON object");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArrayView text(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    checkDuplicateKeys(text);
    if (data[0] % 2 == 0) {
        const WebRequest request = parseWebRequest(text, amplifierNames);
        check((request.kind == WebRequest::Kind::Invalid) != request.error.isEmpty(),
              "a request is refused exactly when it says why");
        check(request.id.isNull() || request.id.isString() || request.id.isDouble(), "an id is a number or a text");
        if (request.kind == WebRequest::Kind::Set) {
            check(request.amplifier >= 0 && request.amplifier < amplifierNames.size(), "a known amplifier");
            check(!request.channels.isEmpty() && request.channels.first() == request.command.channel,
                  "a set names its channels");
            if (request.step)
                checkStep(request.command);
            else
                checkCommand(request.command);
            if (request.command.setting == ChannelSetting::Phantom)
                check(phantomAllowed(text), "phantom power changes only with \"allowPhantom\": true");
            checkAnswerIsJson(resultMessage(request.id, amplifierNames[request.amplifier], WebOutcome::Refused,
                                            QStringLiteral("queue full"), std::nullopt, request.channels));
        }
        checkAnswerIsJson(errorMessage(request.id, request.error));
    } else {
        const HttpChange change = parseHttpChange(text);
        check(change.error.isEmpty() != change.commands.isEmpty(), "a change is refused whole, and says why");
        bool phantom = false;
        for (const SettingTextParse& setting : change.settings) {
            for (const SettingCommand& command : setting.commands) {
                if (setting.step)
                    checkStep(command);
                else
                    checkCommand(command);
                phantom = phantom || command.setting == ChannelSetting::Phantom;
            }
        }
        if (phantom)
            check(phantomAllowed(text), "phantom power changes only with \"allowPhantom\": true");
        checkAnswerIsJson(errorMessage({}, change.error));
    }
    return 0;
}
