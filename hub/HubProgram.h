#pragma once

#include "FrontLimits.h"
#include "HubCore.h"
#include "HubLog.h"
#include "HubOptions.h"
#include "KeptState.h"
#include "OscFront.h"
#include "ProtocolFront.h"
#include "WebFront.h"

#include <QObject>

#include <memory>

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

    HubLog& log() { return m_log; }
    HubCore& core() { return m_core; }
    ProtocolFront& protocolFront() { return m_protocolFront; }
    // The OSC front while it serves; none without --osc and before start().
    OscFront* oscFront() { return m_oscFront.get(); }
    // The browser page's front while it serves; none with --no-web and before start().
    WebFront* webFront() { return m_webFront.get(); }
    // What the hub keeps on disk; none with --no-state, when the folder cannot be used, and before start().
    KeptState* keptState() { return m_keptState.get(); }

signals:
    void finished();

private:
    static HubConfig configFrom(const HubOptions& options, HubTimings timings);
    bool startOsc();
    bool startWeb();
    // "127.0.0.1:11080", "[::1]:11080": where the page is, with the port the system gave when asked for any.
    QString webEndpoint() const;

    HubOptions m_options;
    HubLog m_log;
    HubCore m_core;
    ProtocolFront m_protocolFront;
    std::unique_ptr<OscFront> m_oscFront;
    int m_oscLeaseMs;
    HubTimings m_timings;
    std::unique_ptr<WebFront> m_webFront;
    std::unique_ptr<KeptState> m_keptState;
    bool m_stopping = false;
};
