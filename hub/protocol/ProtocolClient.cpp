#include "ProtocolClient.h"

#include "ByteText.h"
#include "DeviceCommand.h"
#include "HubCore.h"
#include "HubLog.h"
#include "RecordFrame.h"
#include "Socket.h"

#include <QTimerEvent>

namespace {

// How long a client closed by the hub has to take what it was sent before the connection is cut.
constexpr int closeGraceMs = 2000;

// The largest update the format allows: its header frame, a record frame for each of the 8193 rows an update table
// holds, and the end record. Whatever a client sends beyond it is no update, and is not passed on.
constexpr qint64 maxUpdateBytes = qint64(1 + 8193 + 1) * updateFrameLength;
// Backpressure on an update: the hub holds at most this much of it that the amplifier has not taken, and reads no
// more of the client meanwhile, looking again after a pause.
constexpr qint64 updateHeldBytes = 64 * 1024;
constexpr int heldBackLookMs = 5;
constexpr qint64 readBufferBytes = 16 * 1024;

// A client that sends nothing but line feeds, or garbage, is logged a few times a second and then as a count.
constexpr RepeatedLine droppedLine{"%2: %1 more dropped lines not logged"};

} // namespace

ProtocolClient::ProtocolClient(QTcpSocket* socket, int amplifier, HubCore& core, HubLog& log, FrontLimits limits,
                               QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_amplifier(amplifier)
    , m_core(core)
    , m_log(log)
    , m_limits(limits)
    , m_output(socket, limits.pauseMs, limits.maxUnsentBytes) {
    socket->setParent(this);
    m_peerAddress = socket->peerAddress();
    m_peer = endpointText(m_peerAddress.toString(), socket->peerPort());
    m_id = m_core.joinClient(QStringLiteral("protocol client %1").arg(m_peer), amplifier);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, m_limits.sendBufferBytes);
    connect(&m_output, &PacedOutput::overflowed, this, [this](qint64 unsent) {
        m_log.warning(prefix() +
                      QStringLiteral("closed: it does not read what it is sent (%1 bytes waiting)").arg(unsent));
        m_closedByHub = true;
        m_socket->abort();
        gone();
    });
    // What the client sends waits in the kernel, not in the hub, while the hub does not read it: an update is read on
    // only as fast as the amplifier takes it.
    socket->setReadBufferSize(readBufferBytes);
    connect(socket, &QTcpSocket::readyRead, this, &ProtocolClient::readBytes);
    connect(socket, &QTcpSocket::disconnected, this, &ProtocolClient::gone);
}

ProtocolClient::~ProtocolClient() {
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
}

QString ProtocolClient::prefix() const {
    const AmplifierAddress& address = m_core.address(m_amplifier);
    return QStringLiteral("%1 (%2): client %3: ").arg(address.name, endpointOf(address), m_peer);
}

void ProtocolClient::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_updateIdle.timerId()) {
        m_updateIdle.stop();
        endUpdate(false);
    } else if (event->timerId() == m_heldBack.timerId()) {
        m_heldBack.stop();
        readBytes();
    } else {
        QObject::timerEvent(event);
    }
}

// ---- From the client ----------------------------------------------------------------------------------------------

void ProtocolClient::readBytes() {
    if (m_gone || !m_socket)
        return;
    if (m_update && m_updatePassing && m_core.bytesOnTheWay(m_amplifier) >= updateHeldBytes) {
        // The client is not idle: the hub is waiting for the amplifier.
        m_updateIdle.start(m_limits.updateIdleMs, this);
        m_heldBack.start(heldBackLookMs, this);
        return;
    }
    // All that waits, asked for by its exact size: QIODevice then hands over the socket's read block itself instead of
    // copying from it, and the socket keeps no block of 16 KiB between reads (readAll() would leave one behind).
    const QByteArray bytes = m_socket->read(m_socket->bytesAvailable());
    qsizetype at = 0;
    while (at < bytes.size() && !m_gone) {
        if (m_update) {
            at += takeUpdateBytes(QByteArrayView(bytes).sliced(at));
            continue;
        }
        const CollectedInput input = m_lines.take(bytes[at++]);
        switch (input.kind) {
        case CollectedInput::Kind::Line:
            takeLine(input.bytes);
            break;
        case CollectedInput::Kind::OverlongLine:
            m_log.limited(HubLog::Level::Event, droppedLine, prefix().chopped(2),
                          prefix() + QStringLiteral("dropped %1...: longer than %2 bytes")
                                         .arg(printableExcerpt(input.bytes))
                                         .arg(LineCollector::maxLineLength));
            break;
        case CollectedInput::Kind::UpdateHeader:
            startUpdate(input.bytes);
            break;
        case CollectedInput::Kind::Nothing:
            break;
        }
    }
}

void ProtocolClient::takeLine(const QByteArray& line) {
    const DeviceCommand command = parseDeviceCommand(line);
    switch (command.kind) {
    case DeviceCommand::Kind::Setting: {
        const Submission submission = m_core.submit(m_id, m_amplifier, command.setting);
        if (submission.accepted()) {
            ++m_awaitingAnswers;
            m_refusing = false;
        } else if (!std::exchange(m_refusing, true)) {
            // A client that floods hears nothing back; one line says so, not one per command.
            m_log.event(prefix() + QStringLiteral("%1 not sent: %2; further refusals in a row are not logged")
                                       .arg(describeSettingCommand(command.setting), submission.reason));
        }
        break;
    }
    case DeviceCommand::Kind::Dump:
        if (m_awaitingAnswers > 0)
            m_settingsOwed = true;
        else
            sendSettings();
        break;
    case DeviceCommand::Kind::Refused:
        m_log.limited(HubLog::Level::Event, droppedLine, prefix().chopped(2),
                      prefix() + QStringLiteral("dropped %1: %2").arg(printableExcerpt(line), command.refusal));
        break;
    }
}

// ---- Updates ------------------------------------------------------------------------------------------------------

void ProtocolClient::startUpdate(const QByteArray& header) {
    const Refusal refusal = m_core.beginUpdate(m_id, m_amplifier);
    m_update.emplace(header);
    m_updateBytes = header.size();
    m_updatePassing = refusal == Refusal::None;
    m_updateIdle.start(m_limits.updateIdleMs, this);
    if (m_updatePassing) {
        m_log.event(prefix() + QStringLiteral("update begun; other clients are closed until it is delivered"));
        m_core.passUpdate(m_id, m_amplifier, header);
    } else {
        m_log.event(prefix() + QStringLiteral("dropped an update: %1").arg(refusalText(refusal)));
    }
}

qsizetype ProtocolClient::takeUpdateBytes(QByteArrayView bytes) {
    const qsizetype taken = m_update->take(bytes);
    m_updateBytes += taken;
    if (m_updateBytes > maxUpdateBytes) {
        // An amplifier that stops reading would otherwise have the hub hold all of it.
        closeFor(QStringLiteral("its update is larger than the largest an update can be (%1 bytes); the amplifier "
                                "ends the part it got after a pause")
                     .arg(maxUpdateBytes));
        return bytes.size();
    }
    m_update->takeFrameProblems(); // the amplifier judges the frames; the hub passes them untouched
    if (m_updatePassing && taken > 0)
        m_core.passUpdate(m_id, m_amplifier, bytes.first(taken).toByteArray());
    if (m_update->isComplete())
        endUpdate(true);
    else
        m_updateIdle.start(m_limits.updateIdleMs, this);
    return taken > 0 ? taken : bytes.size();
}

void ProtocolClient::endUpdate(bool complete) {
    if (!m_update)
        return;
    m_updateIdle.stop();
    m_update->end(complete ? ReceivedUpdate::End::EndOfFileRecord : ReceivedUpdate::End::Idle);
    const int frames = m_update->update().frames;
    m_update.reset();
    m_lines.reset();
    if (!std::exchange(m_updatePassing, false))
        return;
    m_log.event(prefix() + QStringLiteral("update of %1 frames passed on%2")
                               .arg(frames)
                               .arg(complete ? QString() : QStringLiteral(", without its end record")));
    m_core.endUpdate(m_id, m_amplifier, complete);
}

// ---- To the client ------------------------------------------------------------------------------------------------

void ProtocolClient::requestEnded(const RequestEnd& end) {
    --m_awaitingAnswers;
    // A command the amplifier did not confirm gets no "X" from the hub either: the client's own timeout tells. A
    // command replaced in the queue by a newer one to the same setting does get its "X": the protocol has no other
    // answer for a command taken, and the newer value reaches the client with its own "X" or as the settings pushed
    // when another client's change is confirmed.
    if ((end.outcome == Outcome::Confirmed || end.outcome == Outcome::Superseded) && isOpen())
        m_output.acknowledge();
    if (m_awaitingAnswers == 0 && std::exchange(m_settingsOwed, false))
        sendSettings();
}

void ProtocolClient::settingsChanged(ClientId causeClient) {
    if (causeClient == m_id)
        return; // its "X" told it
    if (m_awaitingAnswers > 0)
        m_settingsOwed = true;
    else
        sendSettings();
}

void ProtocolClient::sendSettings() {
    const auto& settings = m_core.settings(m_amplifier);
    if (settings && isOpen())
        m_output.settings(settings->reply);
}

bool ProtocolClient::isOpen() const {
    return !m_gone && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void ProtocolClient::closeFor(const QString& reason) {
    if (m_gone || !m_socket)
        return;
    m_log.event(prefix() + QStringLiteral("closed: %1").arg(reason));
    m_closedByHub = true;
    // What was already answered still reaches the client, then the connection ends: the socket outlives this
    // object for a moment, held by the front, and is let go at the latest after a short grace.
    m_output.writeDue();
    QTcpSocket* socket = m_socket;
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(parent());
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(closeGraceMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    m_socket = nullptr;
    socket->disconnectFromHost();
    gone();
}

void ProtocolClient::gone() {
    if (std::exchange(m_gone, true))
        return;
    if (m_update && m_updatePassing)
        m_core.endUpdate(m_id, m_amplifier, false);
    m_update.reset();
    m_core.leaveClient(m_id);
    if (!m_closedByHub)
        m_log.limited(HubLog::Level::Event, clientComingAndGoing, m_peerAddress.toString(),
                      prefix() + QStringLiteral("left"));
    emit closed(this);
}
