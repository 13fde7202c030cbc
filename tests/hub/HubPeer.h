#pragma once

#include "ByteText.h"
#include "DeviceCommand.h"
#include "Protocol.h"
#include "SettingLine.h"
#include "SettingsString.h"

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QtTest>

#include <deque>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A client of the hub's amplifier-protocol front that reads what it gets exactly as the window does (receiveChunk,
// with an "X" kept in its buffer), and keeps what it last knows of the settings as the window would: the last
// settings reply it read, with each of its own commands applied once its "X" came.
class HubPeer : public QObject {
    Q_OBJECT
public:
    // receiveBuffer > 0: the system's receive buffer for this client, set before it connects.
    explicit HubPeer(int receiveBuffer = 0)
        : m_receiveBuffer(receiveBuffer) {
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            if (m_reading)
                read();
        });
    }

    bool connectTo(quint16 port) {
        if (m_receiveBuffer > 0)
            return connectWithSmallBuffer(port);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(5000);
    }
    // Waits a moment and tells whether the hub kept the connection open.
    bool staysOpen(int ms = 300) {
        QTest::qWait(ms);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    // From now on nothing is taken from the system: the socket keeps no more than a byte of its own.
    void stopReading() {
        m_reading = false;
        m_socket.setReadBufferSize(1);
    }

    void send(const QByteArray& bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    void sendSetting(const SettingCommand& command) {
        m_awaiting.push_back(command);
        send(settingLine(command));
    }
    // As the window's "Load Remote Settings": the buffer is cleared, then the request goes out.
    void requestSettings() {
        m_rx.clear();
        send(settingsRequest.toByteArray());
    }
    // Waits until more than `seen` settings replies have been read.
    bool waitForSettingsBeyond(int seen, int timeout = 10000) {
        return QTest::qWaitFor([&] { return settingsReplies > seen; }, timeout);
    }
    bool waitForAcks(int count, int timeout = 10000) {
        return QTest::qWaitFor([&] { return acks >= count; }, timeout);
    }
    int awaiting() const { return int(m_awaiting.size()); }
    // What this client waits for and what it read, for a failure's message: the hub's log names it by its port.
    QString describe() const {
        QStringList awaited;
        for (const SettingCommand& command : m_awaiting)
            awaited << QString::fromLatin1(settingLine(command).trimmed());
        QString text =
            QStringLiteral("client 127.0.0.1:%1 awaits \"X\" for [%2]; read %3 \"X\" and %4 settings replies")
                .arg(m_socket.localPort())
                .arg(awaited.join(QStringLiteral(", ")))
                .arg(acks)
                .arg(settingsReplies);
        if (oddReads > 0)
            text += QStringLiteral("; %1 reads were neither a lone \"X\" nor one settings reply, the last: %2")
                        .arg(oddReads)
                        .arg(printableExcerpt(lastOddRead));
        return text;
    }
    AmplifierState known() const { return m_known; }
    QTcpSocket& socket() { return m_socket; }

    int acks = 0;
    int settingsReplies = 0;
    // Reads that held more than one answer, or part of one: a reader of this protocol loses what such a read holds.
    int oddReads = 0;
    QByteArray lastOddRead;
    QByteArray received; // every byte, in order

private:
    // The receive buffer must be set before the connection is made, so the connection is made here.
    bool connectWithSmallBuffer(quint16 port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_receiveBuffer, sizeof m_receiveBuffer) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        return m_socket.setSocketDescriptor(fd);
    }

    void read() {
        const QByteArray chunk = m_socket.readAll();
        received += chunk;
        if (chunk != acknowledgement && chunk.size() != remoteSettingsReplyLength) {
            ++oddReads;
            lastOddRead = chunk;
        }
        const ReceiveOutcome outcome = receiveChunk(m_rx, chunk);
        if (outcome.arrival == Arrival::Acknowledged) {
            ++acks;
            if (!m_awaiting.empty()) {
                applySettingCommand(m_known, m_awaiting.front());
                m_awaiting.pop_front();
            }
        } else if (outcome.arrival == Arrival::SettingsComplete) {
            ++settingsReplies;
            m_known = decodeSettings(outcome.settings).state;
        }
    }

    int m_receiveBuffer = 0;
    QTcpSocket m_socket;
    QByteArray m_rx;
    bool m_reading = true;
    std::deque<SettingCommand> m_awaiting;
    AmplifierState m_known;
};
