// The emulator's reading of what a client sends, with any bytes: the line collector cuts command mode into lines and
// spots the update header frame, each line goes to the command parser, and an update's record frames go to the
// update assembler until its end-of-file record, routed as the server routes them. The emulator answers "X" to a
// line only when the parser accepts it as a setting command; so every accepted line must be one of the commands the
// program's selectors send (24 selectors, every entry of each), meaning exactly what the selector meant. Lines stay
// short, and an update holds only records that fit a frame.
#include "DeviceCommand.h"
#include "FuzzCheck.h"
#include "LineCollector.h"
#include "Protocol.h"
#include "SelectorBank.h"
#include "UpdateAssembler.h"

#include <QHash>

#include <cstdint>
#include <optional>

namespace {

ChannelSetting settingOf(SelectorArray array) {
    switch (array) {
    case SelectorArray::Gain:
        return ChannelSetting::Gain;
    case SelectorArray::Limit:
        return ChannelSetting::Limit;
    case SelectorArray::LimitOnOff:
        return ChannelSetting::Limiter;
    case SelectorArray::Phantom:
        return ChannelSetting::Phantom;
    case SelectorArray::Pad:
        return ChannelSetting::Pad;
    case SelectorArray::Filter:
        return ChannelSetting::Filter;
    }
    return ChannelSetting::Gain;
}

// Every line the program's selectors can send, with what it asks the amplifier to do.
QHash<QByteArray, SettingCommand> programCommands() {
    QHash<QByteArray, SettingCommand> commands;
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            for (int index = 0; index < selectorEntries(array).size(); ++index)
                commands.insert(settingCommand(array, member, index), {member + 1, settingOf(array), index});
        }
    }
    return commands;
}

const QHash<QByteArray, SettingCommand>& knownCommands() {
    static const QHash<QByteArray, SettingCommand> commands = programCommands();
    return commands;
}

void checkUpdate(const ReceivedUpdate& update) {
    check(update.header.size() == LineCollector::headerLength && update.header.startsWith("Vaq Systems Kavri2 "),
          "an update begins with its 26-byte header frame");
    check(update.records.size() + update.invalidFrames + update.droppedRecords == update.frames - 1,
          "every record frame is kept, counted invalid or counted dropped");
    for (const UpdateRecord& record : update.records)
        check(record.count <= 22 && record.data.size() == record.count, "a record holds the data bytes of its frame");
}

void takeInput(const CollectedInput& input, std::optional<UpdateAssembler>& update) {
    switch (input.kind) {
    case CollectedInput::Kind::Nothing:
        return;
    case CollectedInput::Kind::OverlongLine:
        check(input.bytes.size() == LineCollector::maxLineLength + 1, "an overlong line is cut right past the limit");
        return;
    case CollectedInput::Kind::UpdateHeader:
        check(input.bytes.size() == LineCollector::headerLength, "a header frame is 26 bytes");
        update.emplace(input.bytes);
        return;
    case CollectedInput::Kind::Line:
        break;
    }
    const QByteArray& line = input.bytes;
    check(line.endsWith('\n') && line.size() <= LineCollector::maxLineLength + 1, "a line is short and ends in LF");
    const DeviceCommand command = parseDeviceCommand(line);
    if (command.kind == DeviceCommand::Kind::Dump)
        check(line == "dump\r\n", "only \"dump\" CR LF asks for the settings");
    if (command.kind != DeviceCommand::Kind::Setting)
        return;
    const auto known = knownCommands().constFind(line);
    check(known != knownCommands().cend(), "\"X\" answers only lines the program sends");
    check(*known == command.setting, "an accepted line means what the program meant by it");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The oracle itself: the emulator must accept every line the program sends, as the command it is.
    for (auto it = knownCommands().cbegin(); it != knownCommands().cend(); ++it) {
        const DeviceCommand command = parseDeviceCommand(it.key());
        check(command.kind == DeviceCommand::Kind::Setting && command.setting == it.value(),
              "the emulator accepts every command the program sends");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LineCollector lines;
    std::optional<UpdateAssembler> update;
    QByteArrayView rest(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    while (!rest.isEmpty()) {
        if (update) {
            const qsizetype taken = update->take(rest);
            check(taken > 0 && taken <= rest.size(), "the assembler takes some of the bytes offered, never more");
            rest = rest.sliced(taken);
            if (update->isComplete()) {
                check(!update->update().records.isEmpty() &&
                          update->update().records.constLast().type == UpdateRecord::endOfFileType,
                      "an update completes at its end-of-file record");
                checkUpdate(update->update());
                update.reset();
            }
            continue;
        }
        qsizetype used = 0;
        while (used < rest.size() && !update)
            takeInput(lines.take(rest[used++]), update);
        rest = rest.sliced(used);
    }
    if (update) {
        update->end(ReceivedUpdate::End::Idle);
        check(update->update().incompleteFrameBytes < 26, "at most one frame is incomplete");
        checkUpdate(update->update());
    }
    return 0;
}
