// What the hub's OSC front does with any datagram: the OSC library decodes its messages (the codec walks bundles),
// and each message is translated against a rack of three amplifiers, once without and once with phantom power
// allowed. Whatever comes in, every setting the core would be asked for must be a command the amplifier takes and
// means what was asked, phantom power only when allowed, and every refusal must reach the sender as a readable OSC
// message.
#include "DeviceCommand.h"
#include "FuzzCheck.h"
#include "OscFeedback.h"
#include "OscPacketCodec.h"
#include "OscTranslation.h"
#include "Protocol.h"

#include <cstdint>

namespace {

// The line the amplifier receives for a setting, built by the program's own protocol code.
QByteArray lineFor(const SettingCommand& command) {
    const int member = command.channel - 1;
    switch (command.setting) {
    case ChannelSetting::Gain:
        return settingCommand(SelectorArray::Gain, member, command.value);
    case ChannelSetting::Limit:
        return settingCommand(SelectorArray::Limit, member, command.value);
    case ChannelSetting::Limiter:
        return settingCommand(SelectorArray::LimitOnOff, member, command.value);
    case ChannelSetting::Phantom:
        return settingCommand(SelectorArray::Phantom, member, command.value);
    case ChannelSetting::Pad:
        return settingCommand(SelectorArray::Pad, member, command.value);
    case ChannelSetting::Filter:
        return settingCommand(SelectorArray::Filter, member, command.value);
    }
    return {};
}

void checkRequest(const OscMessage& message, const OscRequest& request, const OscRules& rules) {
    if (request.kind == OscRequest::Kind::Refused) {
        check(!request.reason.isEmpty() && request.changes.isEmpty(), "a refusal says why and asks for nothing");
        const OscMessage reply = errorMessage(message.address, request.reason);
        const OscPacket readBack = decodeOscPacket(encodeOscMessage(reply));
        check(readBack.ok() && readBack.messages == QList<OscMessage>{reply}, "the refusal reaches the sender intact");
        return;
    }
    check(request.reason.isEmpty(), "only a refusal has a reason");
    if (request.kind == OscRequest::Kind::Subscribe) {
        check(request.amplifier == -1 && request.changes.isEmpty(), "a subscription names no amplifier");
        check(!request.replyPort || *request.replyPort > 0, "a reply port is a port");
        return;
    }
    check(request.amplifier >= 0 && request.amplifier < rules.amplifierNames.size(), "the amplifier is one served");
    if (request.kind == OscRequest::Kind::Links) {
        check(request.changes.isEmpty(), "links change no setting");
        for (const QList<int>& group : request.links)
            check(group.size() >= 2 && group.first() >= 1 && group.last() <= AmplifierState::channelCount,
                  "a group is a range of channels 1 to 4");
        return;
    }
    if (request.kind != OscRequest::Kind::Change) {
        check(request.changes.isEmpty(), "a query changes nothing");
        return;
    }
    check(request.changes.size() == 1 || request.changes.size() == AmplifierState::channelCount,
          "a change names one channel or all four");
    for (const SettingCommand& change : request.changes) {
        check(rules.allowPhantom || change.setting != ChannelSetting::Phantom, "phantom power only when allowed");
        check(change.channel >= 1 && change.channel <= AmplifierState::channelCount, "the channel is 1 to 4");
        const int maxValue = change.setting == ChannelSetting::Gain    ? AmplifierState::maxGain
                             : change.setting == ChannelSetting::Limit ? AmplifierState::maxLimit
                                                                       : 1;
        if (request.step) {
            check(change.setting == ChannelSetting::Gain || change.setting == ChannelSetting::Limit,
                  "only a level steps");
            check(change.value != 0 && change.value >= -maxValue && change.value <= maxValue,
                  "a step is within the level's top either way, not 0");
            continue;
        }
        check(change.value >= 0 && change.value <= maxValue, "the value is in its range");
        const DeviceCommand parsed = parseDeviceCommand(lineFor(change));
        check(parsed.kind == DeviceCommand::Kind::Setting && parsed.setting == change,
              "the amplifier takes the line for the change, as the change");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    const OscPacket packet = decodeOscPacket(datagram);
    check(packet.ok() || packet.messages.isEmpty(), "a refused datagram yields no message");
    for (bool allowPhantom : {false, true}) {
        const OscRules rules{{QStringLiteral("stage-left"), QStringLiteral("2"), QStringLiteral("drums")},
                             allowPhantom};
        for (const OscMessage& message : packet.messages) {
            check(message.address.size() == qsizetype(qstrlen(message.address.constData())), "an address holds no NUL");
            checkRequest(message, translateOscMessage(message, rules), rules);
        }
    }
    return 0;
}
