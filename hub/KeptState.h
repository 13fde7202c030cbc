#pragma once

#include "ChangeJournal.h"
#include "HubCore.h"
#include "HubLog.h"
#include "KeptLinks.h"
#include "KeptScenes.h"
#include "KnownSettings.h"
#include "SceneRecall.h"
#include "StateFile.h"
#include "StateFolder.h"

#include <QObject>
#include <QString>

#include <memory>

// What the hub keeps in its state folder across restarts and power cuts, wired to the core: each amplifier's last
// confirmed settings ("settings.json"), handed to the core as last known when the hub starts, and its channel links
// ("links.json") and its channel names ("names.json"), handed to the core as they were, and the scenes with the
// recall safes ("scenes.json"), handed to the scenes' room, and the history of changes ("history.json"), handed to
// the journal; each written (coalesced, off the event loop) whenever it changes.
class KeptState : public QObject {
    Q_OBJECT
public:
    KeptState(HubCore& core, SceneRecall& scenes, ChangeJournal& journal, HubLog& log, const QString& folder,
              int writeGapMs, QObject* parent = nullptr);

    // Takes the folder and reads its files, before the core starts. False (and logged) when the folder cannot be
    // used; the hub then runs keeping nothing.
    bool open();
    // Writes now whatever waits; the hub does so before it exits.
    void flush();

private:
    void settingsChanged(int amplifier, const AmplifierSettings& settings);
    // The amplifier's settings kept from before, to the core as last known.
    void handLastKnown(int amplifier);
    void loadLinks();
    // The amplifier's channel links kept from before, to the core.
    void handLinks(int amplifier);
    void loadScenes();
    void loadNames();
    void loadHistory();

    HubCore& m_core;
    SceneRecall& m_scenes;
    ChangeJournal& m_journal;
    HubLog& m_log;
    StateFolder m_folder;
    KnownRack m_known;
    std::unique_ptr<StateFile> m_settingsFile;
    KeptLinkRack m_links;
    std::unique_ptr<StateFile> m_linksFile;
    std::unique_ptr<StateFile> m_scenesFile;
    std::unique_ptr<StateFile> m_namesFile;
    std::unique_ptr<StateFile> m_historyFile;
};
