// The settings decoder with any bytes as the settings string (28 characters in a reply; shorter and longer ones
// too). Every selector gets an index in its list, -1 for no entry, or nothing (keep the current entry), exactly as
// the string's layout says; and the characters the program must not read change nothing.
#include "FuzzCheck.h"
#include "Protocol.h"
#include "SettingsModel.h"

#include <QByteArray>

#include <cstdint>

namespace {

bool sameSettings(const RemoteSettings& a, const RemoteSettings& b) {
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            if (a.index(array, member) != b.index(array, member))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray settings(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const RemoteSettings decoded = decodeRemoteSettings(settings);

    for (SelectorArray array : allSelectorArrays) {
        const int entries = static_cast<int>(selectorEntries(array).size());
        for (int member = 0; member < channelCount; ++member) {
            const std::optional<int> index = decoded.index(array, member);
            check(!index || (*index >= -1 && *index < entries), "a decoded index lies in its selector's list or is -1");
            check(index == modelSetting(settings, array, member), "each selector's index follows the string's layout");
        }
    }

    // The first character of each channel group is not read: changing it changes nothing.
    for (int position : {0, 5, 10, 15}) {
        if (position >= settings.size())
            break;
        QByteArray changed = settings;
        changed[position] = static_cast<char>(changed[position] ^ 0x5a);
        check(sameSettings(decodeRemoteSettings(changed), decoded), "the group's first character is not read");
    }
    return 0;
}
