#pragma once

#include "ChangeJournal.h"
#include "FrontLimits.h"
#include "HubCore.h"
#include "HubLog.h"
#include "HubOptions.h"
#include "KeptState.h"
#include "MqttFront.h"
#include "OscFront.h"
#include "ProtocolFront.h"
#include "SceneRecall.h"
#include "ServiceAnnouncer.h"
#include "ServiceNotifier.h"
#include "WebFront.h"

#include <QObject>

#include <memory>
#include <optional>

// The hub put together, in this one place: the log, the core with a TCP link per amplifier, and the fronts. main()
// and the tests build this same object; tests pass shorter timings and front base 0 (ports the system picks).
class HubProgram : public QObject {
    Q_OBJECT
public:
    explicit HubProgram(const HubOptions& options, HubTimings timings = {}, FrontLimits limits = {},
                        QObject* parent = nullptr);

    // Opens every front and connects every amplifier; false (and the reason logged as an error) when a front
    // cannot listen.
    bool start();
    // Closes the fronts and their clients, lets work in flight end, closes the links; finished() follows.
    void stop();
    // The configuration read again (SIGHUP), as parseHubOptions() gave it. One with an error is refused with its
    // reason and changes nothing. Of a good one the amplifiers are compared by name: one no longer listed is removed
    // (its port and its clients closed), one listed with another host or port gets a link to it in the same place
    // (its clients closed, its port kept), a new one is added on the next port; clients of the others are never
    // touched. Each is logged on a line of its own, then a summary. An amplifier whose port cannot be opened is not
    // added (logged as an error); the rest of the reading stands, and the next one tries again. Other options are
    // read at start only: a changed token or certificate is logged as taking a restart.
    void reload(const HubOptionsParse& again);

    HubLog& log() { return m_log; }
    HubCore& core() { return m_core; }
    SceneRecall& scenes() { return m_scenes; }
    // The history of confirmed changes, with undo.
    ChangeJournal& history() { return m_history; }
    ProtocolFront& protocolFront() { return m_protocolFront; }
    // The OSC front while it serves; none without --osc and before start().
    OscFront* oscFront() { return m_oscFront.get(); }
    // The browser page's front while it serves; none with --no-web and before start().
    WebFront* webFront() { return m_webFront.get(); }
    // The MQTT front while it runs; none without --mqtt and before start().
    MqttFront* mqttFront() { return m_mqttFront.get(); }
    // What the hub keeps on disk; none with --no-state, when the folder cannot be used, and before start().
    KeptState* keptState() { return m_keptState.get(); }
    // What announces the hub on the local network; none on loopback, with --no-announce and before start().
    ServiceAnnouncer* announcer() { return m_announcer.get(); }

signals:
    void finished();

private:
    static HubConfig configFrom(const HubOptions& options, HubTimings timings);
    bool startOsc();
    bool startWeb();
    bool startMqtt();
    // Announces the page and the amplifiers when a front listens off loopback, unless --no-announce.
    void startAnnouncing();
    void announceServices();
    // "127.0.0.1:11080", "[::1]:11080": where the page is, with the port the system gave when asked for any.
    QString webEndpoint() const;
    // "http://127.0.0.1:11080/", or https:// with --web-cert.
    QString webPageUrl() const;
    // "serving 3 amplifiers, page on http://127.0.0.1:11080/": what the service manager shows as the hub's status.
    QString serviceStatus() const;
    // reload()'s steps: the amplifiers, then the options that take a restart.
    void reloadAmplifiers(const QList<AmplifierAddress>& amplifiers);
    void reportOptionsNotReloaded(const HubOptions& options);
    // The index of the amplifier of that name that the hub serves now, or -1.
    int servedIndexOf(const QString& name) const;

    HubOptions m_options;
    HubLog m_log;
    HubCore m_core;
    SceneRecall m_scenes;
    ChangeJournal m_history;
    ProtocolFront m_protocolFront;
    std::unique_ptr<OscFront> m_oscFront;
    int m_oscLeaseMs;
    HubTimings m_timings;
    std::unique_ptr<WebFront> m_webFront;
    std::optional<WebSetup> m_webSetup; // the token and certificate the page was started with
    std::unique_ptr<KeptState> m_keptState;
    std::unique_ptr<MqttFront> m_mqttFront;
    std::unique_ptr<ServiceAnnouncer> m_announcer;
    ServiceNotifier m_serviceNotifier;
    bool m_stopping = false;
};
