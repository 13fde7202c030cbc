#pragma once

#include "DeliveryTracker.h"
#include "HostAddress.h"
#include "Transcript.h"

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <functional>

// One connection to one amplifier, with one request outstanding at a time: a setting command waits for its "X", the
// settings request for its 32-character reply, each within the reply timeout, before the next request may start.
// Received bytes go through the window's receive step (receiveChunk), so chunked replies, stray bytes and
// acknowledgements are taken exactly as the window takes them.
//
// Every operation ends by calling its `done` once, with true, or with false after failure() and error() were set and
// the connection was dropped. A client that has failed fails every later operation at once.
class AmplifierClient : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        None,
        Refused,      // the connection was refused
        NotAnswering, // no connection, or no answer, within the timeout; or the host is unknown
        LostLink,     // the amplifier closed or reset the link, or a delivery made no progress
        NoDescriptor, // this process could not open another connection: no fault of the amplifier
    };
    using Done = std::function<void(bool ok)>;

    // The error of Failure::NoDescriptor.
    static const QString outOfDescriptors;

    // A delivery that makes no progress for this long counts as a lost link.
    static constexpr std::chrono::milliseconds stallTimeout{10'000};
    // How an update's delivery is followed: the stall limit above, counted every 2 ms, since the tool waits on nothing
    // else.
    static constexpr DeliveryTimings deliveryTimings{std::chrono::milliseconds{500}, stallTimeout,
                                                     std::chrono::milliseconds{2}};

    AmplifierClient(HostAddress host, std::chrono::milliseconds timeout, const Transcript& transcript,
                    QObject* parent = nullptr);
    ~AmplifierClient() override;

    const HostAddress& host() const { return m_host; }
    Failure failure() const { return m_failure; }
    QString error() const { return m_error; }

    // Connects within the timeout.
    void open(Done done);
    // Sends "dump" and waits for the settings reply; settings() then holds its 28 characters.
    void readSettings(Done done);
    QByteArray settings() const { return m_settings; }
    // Sends one setting command (with its CR LF) and waits for its "X".
    void sendCommand(const QByteArray& command, Done done);
    // Sends the bytes and ends once TCP has delivered every one of them to the amplifier (acknowledged by its end of
    // the connection). `progress` hears the delivered count as it grows. No answer is awaited.
    void sendUpdate(const QByteArray& bytes, std::function<void(qint64 delivered)> progress, Done done);
    // Bytes of the last sendUpdate that the amplifier's end acknowledged before the link ended.
    qint64 deliveredBytes() const { return m_delivery.delivered(); }
    // Ends the connection the orderly way: no more sending, then wait (at most the timeout) for the amplifier to
    // close its end, so that it reads everything sent before it sees the end. Always ends with true.
    void close(Done done);

private:
    enum class Waiting { Nothing, Connection, Acknowledgement, Settings, Delivery, Close };

    void start(Waiting waiting, Done done);
    void complete(bool ok);
    void fail(Failure failure, const QString& error);
    void takeBytes();
    void linkEnded(const QString& reason);
    void timedOut();
    QString timeoutText() const;

    HostAddress m_host;
    std::chrono::milliseconds m_timeout;
    const Transcript& m_transcript;
    QTcpSocket m_socket;
    QTimer m_replyTimer;
    DeliveryTracker m_delivery;

    Waiting m_waiting = Waiting::Nothing;
    Done m_done;
    Failure m_failure = Failure::None;
    QString m_error;
    QByteArray m_rxBuffer;
    QByteArray m_settings;
    QByteArray m_command;
    std::function<void(qint64)> m_progress;
};
