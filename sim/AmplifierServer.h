#pragma once

#include "AmplifierState.h"
#include "LineCollector.h"
#include "SettingsReply.h"
#include "SimOptions.h"
#include "UpdateAssembler.h"
#include "UpdateRecord.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

// The amplifier's side of the link, on a TCP port, serving one client at a time as the real device does.
//
// Bytes from the client go through one of two modes. In command mode a LineCollector cuts them into lines, each
// read by parseDeviceCommand: a setting command changes the state and is answered "X", "dump" is answered with the
// settings reply, anything else is refused with a log line and no answer. The update header frame switches to update
// mode, where an UpdateAssembler takes record frames until the end-of-file record or an idle pause, after which the
// update is logged, kept in updates(), optionally written as Intel HEX, and command mode resumes.
//
// Every answer goes through one queue that keeps the order of the commands, so the fault options (delays, pieces,
// dropping the link, noise) can bend the timing without ever reordering what the program sees.
class AmplifierServer : public QObject {
    Q_OBJECT
public:
    // The most recent bytes received() keeps, and the most recent updates updates() keeps.
    static constexpr qsizetype maxReceivedBytes = 16 * 1024 * 1024;
    static constexpr int maxKeptUpdates = 100;
    // Answers waiting for a client that does not read are dropped beyond this, so memory stays bounded.
    static constexpr qsizetype maxQueuedAnswerBytes = 1024 * 1024;

    explicit AmplifierServer(SimOptions options, QObject* parent = nullptr);
    ~AmplifierServer() override;

    // Starts listening on options.address and options.port; logs "listening on ADDR:PORT" first, or why it failed.
    // With options.quiet nothing reaches standard output, this line included.
    bool listen();
    quint16 serverPort() const { return m_server.serverPort(); }
    QHostAddress serverAddress() const { return m_server.serverAddress(); }
    // "127.0.0.1:40123", "[::1]:10001": where it listens, as the log names it.
    QString endpoint() const;
    // Stops listening and drops the client, if any, after taking in what has arrived from it.
    void close();

    bool hasClient() const { return !m_client.isNull(); }
    const SimOptions& options() const { return m_options; }
    // Per channel: gain 0..66, limit 0..18, limiter, phantom, pad, filter.
    const AmplifierState& state() const { return m_state; }
    // Changes the settings as the amplifier's own front panel would: no client is told.
    void setState(const AmplifierState& state);
    // Every byte received from any client so far, in order; past maxReceivedBytes the oldest are let go.
    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    // Each completed update, oldest first.
    const QList<ReceivedUpdate>& updates() const { return m_updates; }

signals:
    void clientConnected();
    void clientLeft();
    void commandApplied(const QByteArray& line); // the line without CR LF
    void commandRefused(const QByteArray& line, const QString& reason);
    void settingsSent(const QByteArray& reply); // the 32 characters, once written
    void updateFinished(const ReceivedUpdate& update);
    void logLine(const QString& line); // every log line, also when quiet

private:
    struct Outgoing {
        QByteArray bytes;
        qint64 dueMs = 0;
        std::function<void()> onWritten;
    };

    void loadStartState();
    void saveState();
    void acceptClients();
    void takeClientBytes();
    void takeCommandInput(const CollectedInput& input);
    void takeLine(const QByteArray& line);
    void countCommand();
    void finishUpdate(ReceivedUpdate::End reason);
    void writeUpdateOut(const ReceivedUpdate& update);
    void logFrameProblems();
    void clientGone();
    void sendNoise();
    void send(const QByteArray& answer, int delayMs, std::function<void()> onWritten = {});
    void pumpOutput();
    void log(const QString& text);

    SimOptions m_options;
    AmplifierState m_state;
    GroupLeads m_fixedLeads = zeroGroupLeads;
    ReplyFiller m_filler;
    QStringList m_startNotes;
    bool m_stateFileMissing = false;

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QString m_clientName;
    LineCollector m_lines;
    std::optional<UpdateAssembler> m_update;
    qsizetype m_updateBytes = 0; // of the update under way, after its header frame
    int m_commandsHandled = 0;
    bool m_ignoreInput = false; // after the last command that --drop-after allows
    bool m_closeWhenAnswered = false;

    std::deque<Outgoing> m_outbox;
    qsizetype m_outboxBytes = 0;
    bool m_answersDropped = false;
    QElapsedTimer m_clock;
    qint64 m_lastWriteMs = -1;
    QTimer m_outputTimer;
    QTimer m_updateIdleTimer;
    QTimer m_noiseTimer;
    QRandomGenerator m_noiseRandom{0x0ad5eu};

    QByteArray m_received;
    QList<ReceivedUpdate> m_updates;
};
