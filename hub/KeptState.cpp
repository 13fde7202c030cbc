/*
 * Ties the state folder's five files to the core, the scenes and the journal. open() takes the
 * folder and loads each file into its owner. It then hands kept values to the core for the
 * configured amplifiers and connects signals that mark a file changed, so that StateFile writes it
 * later. Settings and links are held here in maps keyed by amplifier name, while scenes, names and
 * history are produced from their owners when written. open() runs before the core starts, and
 * flush() writes whatever still waits.
 */
#include "KeptState.h"

#include <QDateTime>

KeptState::KeptState(HubCore& core, SceneRecall& scenes, ChangeJournal& journal, HubLog& log, const QString& folder,
                     int writeGapMs, QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_scenes(scenes)
    , m_journal(journal)
    , m_log(log)
    , m_folder(folder, writeGapMs) {
    // The folder's own warnings and errors go to the hub log at the same levels.
    connect(&m_folder, &StateFolder::warning, this, [this](const QString& text) { m_log.warning(text); });
    connect(&m_folder, &StateFolder::error, this, [this](const QString& text) { m_log.error(text); });
}

bool KeptState::open() {
    QString error;
    // On failure no StateFile is made, so a later flush() skips every file.
    if (!m_folder.open(error)) {
        m_log.error(error + QStringLiteral("; nothing is kept this run"));
        return false;
    }
    // The file's content is produced from m_known each time it is written, so only the map needs
    // to be kept up to date.
    m_settingsFile = std::make_unique<StateFile>(m_folder, QStringLiteral("settings.json"), knownSettingsFormat(),
                                                 [this] { return knownRackJson(m_known); });
    // m_known is replaced only when the content parses. The reason, empty when the content is
    // good, is returned to the file's loader.
    m_settingsFile->load([this](const QJsonObject& content, int) {
        QString why;
        std::optional<KnownRack> known = knownRackFrom(content, why);
        if (known)
            m_known = std::move(*known);
        return why;
    });
    // Amplifiers that are no longer configured keep their entries: they may come back.
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier)
        handLastKnown(amplifier);
    // One added by a configuration read again, or given another address, is known by its name as at start.
    connect(&m_core, &HubCore::amplifierChanged, this, [this](quint64, int amplifier, AmplifierChange change) {
        // Any change except a removal hands the kept settings over by name, so a readdressed
        // amplifier gets them again.
        if (change != AmplifierChange::Removed)
            handLastKnown(amplifier);
    });
    connect(
        &m_core, &HubCore::settingsChanged, this,
        [this](quint64, int amplifier, const AmplifierSettings& settings) { settingsChanged(amplifier, settings); });
    // The other four files load after the settings, each into its own owner.
    loadLinks();
    loadScenes();
    loadNames();
    loadHistory();
    m_log.event(QStringLiteral("state kept in %1").arg(m_folder.path()));
    return true;
}

void KeptState::settingsChanged(int amplifier, const AmplifierSettings& settings) {
    // Entries are keyed by the amplifier's name, not its index, and stamped in UTC. For example,
    // new settings for index 2, named stage-left, replace stage-left's entry. changed() then asks
    // for a coalesced write.
    m_known[m_core.address(amplifier).name] = {settings.state, QDateTime::currentDateTimeUtc()};
    m_settingsFile->changed();
}

void KeptState::handLastKnown(int amplifier) {
    // An amplifier with no kept entry is left as the core has it.
    const auto known = m_known.find(m_core.address(amplifier).name);
    if (known != m_known.end())
        m_core.setLastKnown(amplifier, known->second.state);
}

void KeptState::loadLinks() {
    m_linksFile = std::make_unique<StateFile>(m_folder, QStringLiteral("links.json"), keptLinksFormat(),
                                              [this] { return keptLinksJson(m_links); });
    m_linksFile->load([this](const QJsonObject& content, int) {
        QString why;
        std::optional<KeptLinkRack> kept = keptLinksFrom(content, why);
        if (kept)
            m_links = std::move(*kept);
        return why;
    });
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier)
        handLinks(amplifier);
    connect(&m_core, &HubCore::amplifierChanged, this, [this](quint64, int amplifier, AmplifierChange change) {
        // Only an added amplifier is handed kept links here, unlike the settings, which also go on
        // other changes.
        if (change == AmplifierChange::Added)
            handLinks(amplifier);
    });
    connect(&m_core, &HubCore::channelLinksChanged, this, [this](quint64, int amplifier, const ChannelLinks& links) {
        // Each change replaces the amplifier's whole entry under its name.
        m_links[m_core.address(amplifier).name] = links;
        m_linksFile->changed();
    });
}

void KeptState::handLinks(int amplifier) {
    const QString& name = m_core.address(amplifier).name;
    const auto kept = m_links.find(name);
    if (kept == m_links.end())
        return;
    // When the core returns a problem, the kept links are not applied and only a warning is
    // logged. They still stay in m_links.
    if (const QString problem = m_core.setLinks(amplifier, kept->second); !problem.isEmpty())
        m_log.warning(QStringLiteral("%1: the kept channel links are not used: %2").arg(name, problem));
}

void KeptState::loadScenes() {
    m_scenesFile = std::make_unique<StateFile>(m_folder, QStringLiteral("scenes.json"), keptScenesFormat(),
                                               [this] { return keptScenesJson(m_scenes.kept()); });
    m_scenesFile->load([this](const QJsonObject& content, int) {
        QString why;
        // The scenes are handed to SceneRecall whole. The file is later produced from its kept()
        // copy.
        if (const std::optional<KeptScenes> kept = keptScenesFrom(content, why))
            m_scenes.take(*kept);
        return why;
    });
    // Changes to either the scenes or the safes mark the one shared file.
    connect(&m_scenes, &SceneRecall::scenesChanged, m_scenesFile.get(), &StateFile::changed);
    connect(&m_scenes, &SceneRecall::safesChanged, m_scenesFile.get(), &StateFile::changed);
}

void KeptState::loadNames() {
    // The core keeps the names by the amplifier's name, those of amplifiers not configured now included: the file
    // is the core's names, whole.
    m_namesFile = std::make_unique<StateFile>(m_folder, QStringLiteral("names.json"), channelNamesFormat(),
                                              [this] { return channelNamesJson(m_core.channelNames()); });
    m_namesFile->load([this](const QJsonObject& content, int) {
        QString why;
        // The whole name rack is handed to the core, which then owns the names the file is written
        // from.
        if (std::optional<ChannelNameRack> kept = channelNamesFrom(content, why))
            m_core.setChannelNames(std::move(*kept));
        return why;
    });
    connect(&m_core, &HubCore::channelNameChanged, m_namesFile.get(), &StateFile::changed);
}

void KeptState::loadHistory() {
    // The journal makes the file's bytes from each entry's line, made once when it was recorded.
    m_historyFile =
        std::make_unique<StateFile>(m_folder, QStringLiteral("history.json"), changeHistoryFormat(),
                                    StateFile::ProduceBytes([this] { return m_journal.history().fileBytes(); }));
    m_historyFile->load([this](const QJsonObject& content, int) {
        QString why;
        // The journal parses the content itself and puts any reason into why.
        m_journal.history().take(content, why);
        return why;
    });
    connect(&m_journal, &ChangeJournal::recorded, m_historyFile.get(), &StateFile::changed);
}

void KeptState::flush() {
    // Each file exists only once open() has reached it, so a null pointer is skipped.
    if (m_settingsFile)
        m_settingsFile->flush();
    if (m_linksFile)
        m_linksFile->flush();
    if (m_scenesFile)
        m_scenesFile->flush();
    if (m_namesFile)
        m_namesFile->flush();
    if (m_historyFile)
        m_historyFile->flush();
}
