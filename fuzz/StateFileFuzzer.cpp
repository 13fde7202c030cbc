// The readers of the hub's state files, which take whatever a power cut, a full disk or a hand edit left in the state
// folder: the first byte picks the file, the rest is its bytes. Whatever they are, a file is either refused with a
// reason or taken whole; what is taken holds no name with a control character, and written back and read again it
// is the same.
#include "ChangeHistory.h"
#include "ChannelNames.h"
#include "FuzzCheck.h"
#include "KeptLinks.h"
#include "KeptScenes.h"
#include "KnownSettings.h"
#include "StateFileFormat.h"
#include "StateText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <functional>

namespace {

// One kind of state file: reads content strictly, or refuses; a taken content is handed back written anew, so that
// a second reading can be compared with the first.
struct StateReader {
    const StateFileFormat& format;
    std::function<std::optional<QJsonObject>(const QJsonObject& content, QString& error)> takeAndWrite;
};

template <typename Rack> bool namesAreClean(const Rack& rack) {
    for (const auto& [name, value] : rack)
        if (name.isEmpty() || hasControlCharacters(name))
            return false;
    return true;
}

template <typename Rack>
std::optional<QJsonObject> writtenAgain(const std::optional<Rack>& rack, QJsonObject (*write)(const Rack&)) {
    if (!rack)
        return std::nullopt;
    check(namesAreClean(*rack), "no taken amplifier name is empty or holds a control character");
    return write(*rack);
}

const StateReader readers[] = {
    {knownSettingsFormat(),
     [](const QJsonObject& content, QString& error) {
         return writtenAgain(knownRackFrom(content, error), &knownRackJson);
     }},
    {keptLinksFormat(),
     [](const QJsonObject& content, QString& error) {
         return writtenAgain(keptLinksFrom(content, error), &keptLinksJson);
     }},
    {channelNamesFormat(),
     [](const QJsonObject& content, QString& error) -> std::optional<QJsonObject> {
         const std::optional<ChannelNameRack> rack = channelNamesFrom(content, error);
         if (rack)
             for (const auto& [amplifier, names] : *rack)
                 for (const QString& name : names)
                     check(channelNameProblem(name).isEmpty(), "every taken channel name is one the hub would take");
         return writtenAgain(rack, &channelNamesJson);
     }},
    {keptScenesFormat(),
     [](const QJsonObject& content, QString& error) -> std::optional<QJsonObject> {
         const std::optional<KeptScenes> kept = keptScenesFrom(content, error);
         if (!kept)
             return std::nullopt;
         for (const Snapshot& scene : kept->scenes)
             check(sceneNameProblem(scene.scene).isEmpty(), "every taken scene's name is one the hub would take");
         check(namesAreClean(kept->safes), "no amplifier name of a safe is empty or holds a control character");
         return keptScenesJson(*kept);
     }},
    {changeHistoryFormat(),
     [](const QJsonObject& content, QString& error) -> std::optional<QJsonObject> {
         ChangeHistory history;
         if (!history.take(content, error))
             return std::nullopt;
         check(history.size() <= ChangeHistory::defaultLimit, "the history holds no more than its limit");
         // Its bytes are made without QJsonDocument: they must read as the JSON they claim to be.
         const QJsonDocument written = QJsonDocument::fromJson(history.fileBytes());
         check(written.isObject(), "the history's bytes are a JSON object");
         return written.object();
     }},
};

// The file's content as this hub takes it, written anew; none when refused, with the reason in `error`.
std::optional<QJsonObject> take(const StateReader& reader, const QByteArray& bytes, QString& error) {
    int version = 0;
    const std::optional<QJsonObject> content = readStateFileBytes(bytes, reader.format, version, error);
    if (!content)
        return std::nullopt;
    check(version >= 1 && version <= reader.format.version, "a file of an unknown version is refused");
    return reader.takeAndWrite(*content, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const StateReader& reader = readers[data[0] % std::size(readers)];
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QString error;
    const std::optional<QJsonObject> taken = take(reader, bytes, error);
    if (!taken) {
        check(!error.isEmpty(), "a refused file says why");
        return 0;
    }
    QString againError;
    const std::optional<QJsonObject> again = take(reader, stateFileBytes(reader.format, *taken), againError);
    check(again.has_value(), "what was taken, written back, is taken again");
    check(*again == *taken, "what was taken, written back, reads the same");
    return 0;
}
