#pragma once

#include "FrontLimits.h"
#include "HubLog.h"
#include "HubRequest.h"
#include "LineCollector.h"
#include "PacedOutput.h"
#include "UpdateAssembler.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

class HubCore;

// A client that connects and leaves again and again is logged as a few lines and a count.
inline constexpr RepeatedLine clientComingAndGoing{"%1 more clients from %2 joined or left, not logged"};

// One client of the amplifier-protocol front: it reads the client's bytes exactly as the amplifier would (lines
// cut by LineCollector and read by parseDeviceCommand, an update's frames collected by UpdateAssembler), hands
// what is valid to the core and answers as the amplifier would. Everything else is dropped and logged.
//
// Order on the wire is the amplifier's: a client waiting for its "X" gets no settings reply before it (a settings
// reply stops the window's reply timer), so pushes and its own "dump" answers wait until its last "X" and then go out
// once, with the settings as they are then.
class ProtocolClient : public QObject {
    Q_OBJECT
public:
    ProtocolClient(QTcpSocket* socket, int amplifier, HubCore& core, HubLog& log, FrontLimits limits,
                   QObject* parent = nullptr);
    ~ProtocolClient() override;

    ClientId id() const { return m_id; }
    int amplifier() const { return m_amplifier; }
    const QString& peer() const { return m_peer; }
    const QHostAddress& peerAddress() const { return m_peerAddress; }

    // The core's events that concern this client.
    void requestEnded(const RequestEnd& end);
    void settingsChanged(ClientId causeClient);
    // Closes the connection and logs why; closed() follows.
    void closeFor(const QString& reason);

signals:
    void closed(ProtocolClient* client);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void readBytes();
    void takeCommandByte(char byte, const QByteArray& bytes, qsizetype at);
    void takeLine(const QByteArray& line);
    void startUpdate(const QByteArray& header);
    qsizetype takeUpdateBytes(QByteArrayView bytes);
    void endUpdate(bool complete);
    void sendSettings();
    bool isOpen() const;
    void gone();
    QString prefix() const;

    QPointer<QTcpSocket> m_socket;
    int m_amplifier;
    HubCore& m_core;
    HubLog& m_log;
    FrontLimits m_limits;
    PacedOutput m_output;
    ClientId m_id = noClient;
    QString m_peer;
    QHostAddress m_peerAddress;
    LineCollector m_lines;
    std::optional<UpdateAssembler> m_update;
    qint64 m_updateBytes = 0;     // of the update, header included
    bool m_updatePassing = false; // the core took the update; otherwise its frames are read and dropped
    // Timers without objects of their own, as thousands of clients each hold them: an update's idle limit, and while
    // an update waits for the amplifier to take what it was sent, the next look.
    QBasicTimer m_updateIdle;
    QBasicTimer m_heldBack;
    int m_awaitingAnswers = 0;
    bool m_settingsOwed = false;
    bool m_refusing = false; // a refusal was logged; the next ones of the same run are not
    bool m_gone = false;
    bool m_closedByHub = false;
};
