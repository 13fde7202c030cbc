#pragma once

#include "AmplifierClient.h"
#include "CtlOptions.h"
#include "Protocol.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

// watch on one amplifier: stays connected and reads the settings every interval. The first reading prints the full
// settings, every later one a line per setting that changed. A lost link prints one line; then it tries again after
// 1, 2, 4 ... and at most 30 seconds, silently, and once it is back prints one line and the full settings it read.
class Watcher : public QObject {
    Q_OBJECT
public:
    static constexpr int longestPauseSeconds = 30;

    Watcher(const HostAddress& host, const CtlOptions& options, const Transcript& transcript,
            QObject* parent = nullptr);

    void start();
    // The pause before reconnect attempt `attempt` (0 for the first): 1, 2, 4, 8, 16, 30, 30 ... seconds.
    static std::chrono::seconds retryPause(int attempt);

private:
    void connectNow();
    void poll();
    void linkLost();
    void print(const QString& event, const QString& text, const QJsonObject& fields = {});

    HostAddress m_host;
    const CtlOptions& m_options;
    const Transcript& m_transcript;
    std::unique_ptr<AmplifierClient> m_client;
    std::optional<RemoteSettings> m_last;
    bool m_lost = false;
    int m_attempt = 0;
    QTimer m_pollTimer;
    QTimer m_retryTimer;
};
