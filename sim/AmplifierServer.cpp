#include "AmplifierServer.h"

#include "ByteText.h"
#include "DeviceCommand.h"
#include "IntelHexWriter.h"

#include <QFile>
#include <QSaveFile>

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The receive buffer with --drop-update-after (the system doubles it).
constexpr int smallReceiveBuffer = 4096;

// Above this many unsent bytes in the socket the client is not reading; answers wait in the queue meanwhile.
constexpr qint64 maxUnsentSocketBytes = 256 * 1024;

QString describeAddress(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

QString describeEnd(ReceivedUpdate::End end) {
    switch (end) {
    case ReceivedUpdate::End::EndOfFileRecord:
        return QStringLiteral("ended by its end-of-file record");
    case ReceivedUpdate::End::Idle:
        return QStringLiteral("ended by a pause in the data, without an end-of-file record");
    case ReceivedUpdate::End::ClientLeft:
        return QStringLiteral("cut short: the client left, without an end-of-file record");
    }
    return {};
}

QString summarise(const ReceivedUpdate& update) {
    qsizetype dataBytes = 0;
    int lowest = 0x10000;
    int highest = -1;
    for (const UpdateRecord& record : update.records) {
        if (record.type != UpdateRecord::dataType || record.data.isEmpty())
            continue;
        dataBytes += record.data.size();
        lowest = std::min<int>(lowest, record.address);
        highest = std::max<int>(highest, record.address + int(record.data.size()) - 1);
    }
    QString text = QStringLiteral("update received, %1: %2 frames, %3 records, %4 data bytes")
                       .arg(describeEnd(update.end))
                       .arg(update.frames)
                       .arg(update.records.size() + update.droppedRecords)
                       .arg(dataBytes);
    text += highest < 0 ? QStringLiteral(", no data addresses")
                        : QStringLiteral(", addresses 0x%1 to 0x%2")
                              .arg(lowest, 4, 16, QLatin1Char('0'))
                              .arg(highest, 4, 16, QLatin1Char('0'));
    if (update.invalidFrames)
        text += QStringLiteral(", %1 invalid frames").arg(update.invalidFrames);
    if (update.unpaddedFrames)
        text += QStringLiteral(", %1 frames not padded with spaces").arg(update.unpaddedFrames);
    if (update.droppedRecords)
        text += QStringLiteral(", %1 records beyond %2 not kept")
                    .arg(update.droppedRecords)
                    .arg(UpdateAssembler::maxRecords);
    if (update.incompleteFrameBytes)
        text += QStringLiteral(", %1 bytes of an incomplete last frame dropped").arg(update.incompleteFrameBytes);
    return text;
}

} // namespace

AmplifierServer::AmplifierServer(SimOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_filler(m_options.filler, zeroGroupLeads) {
    loadStartState();
    m_filler = ReplyFiller(m_options.filler, m_fixedLeads);
    m_clock.start();

    m_outputTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % late: an answer delayed by --ack-delay is sent when it is due, not later.
    m_outputTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_outputTimer, &QTimer::timeout, this, &AmplifierServer::pumpOutput);
    m_updateIdleTimer.setSingleShot(true);
    connect(&m_updateIdleTimer, &QTimer::timeout, this, [this] { finishUpdate(ReceivedUpdate::End::Idle); });
    connect(&m_noiseTimer, &QTimer::timeout, this, &AmplifierServer::sendNoise);
    connect(&m_server, &QTcpServer::newConnection, this, &AmplifierServer::acceptClients);
}

AmplifierServer::~AmplifierServer() {
    // The client's socket dies with the server below; its last signals must not reach a half-destroyed object.
    if (m_client) {
        disconnect(m_client, nullptr, this, nullptr);
        m_client->abort();
    }
}

// The state file, when it holds a valid settings string, wins over --settings: a restarted amplifier comes back with
// the settings it had.
void AmplifierServer::loadStartState() {
    if (!m_options.settings.isEmpty()) {
        const DecodedSettings decoded = decodeSettings(m_options.settings);
        if (decoded.ok()) {
            m_state = decoded.state;
            m_fixedLeads = decoded.leads;
        } else {
            m_startNotes << QStringLiteral("ignored the starting settings: %1").arg(decoded.error);
        }
    }
    if (m_options.stateFile.isEmpty())
        return;
    QFile file(m_options.stateFile);
    if (!file.exists()) {
        m_stateFileMissing = true;
        m_startNotes << QStringLiteral("state file %1 does not exist yet; it will be created").arg(m_options.stateFile);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_startNotes << QStringLiteral("cannot read state file %1: %2").arg(m_options.stateFile, file.errorString());
        return;
    }
    QByteArray text = file.read(settingsStringLength + 2);
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    const DecodedSettings decoded = decodeSettings(text);
    if (!decoded.ok()) {
        m_startNotes << QStringLiteral("ignored state file %1: %2").arg(m_options.stateFile, decoded.error);
        return;
    }
    m_state = decoded.state;
    m_fixedLeads = decoded.leads;
    m_startNotes << QStringLiteral("loaded settings %1 from %2")
                        .arg(QString::fromLatin1(encodeSettings(m_state, m_fixedLeads)), m_options.stateFile);
}

void AmplifierServer::saveState() {
    if (m_options.stateFile.isEmpty())
        return;
    QSaveFile file(m_options.stateFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(encodeSettings(m_state, m_fixedLeads) + '\n') < 0 ||
        !file.commit())
        log(QStringLiteral("cannot save the settings to %1: %2").arg(m_options.stateFile, file.errorString()));
}

bool AmplifierServer::listen() {
    if (!m_server.listen(m_options.address, m_options.port)) {
        log(QStringLiteral("cannot listen on %1: %2")
                .arg(describeAddress(m_options.address, m_options.port), m_server.errorString()));
        return false;
    }
    if (m_options.receiveBuffer > 0 || m_options.dropUpdateAfter > 0 || m_options.dropAfter > 0) {
        // A small receive buffer, as a device has: then what TCP acknowledges is close to what was read when the
        // link is closed or reset, and a client that counts acknowledged bytes sees the update cut short. With the
        // system's own buffer of hundreds of kilobytes, a whole update sent while the link was closing would be
        // acknowledged and then thrown away with the buffer.
        const int size = m_options.receiveBuffer > 0 ? m_options.receiveBuffer : smallReceiveBuffer;
        ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    log(QStringLiteral("listening on %1").arg(endpoint()));
    for (const QString& note : std::exchange(m_startNotes, {}))
        log(note);
    if (m_stateFileMissing) {
        m_stateFileMissing = false;
        saveState();
    }
    return true;
}

QString AmplifierServer::endpoint() const {
    return describeAddress(m_server.serverAddress(), m_server.serverPort());
}

void AmplifierServer::close() {
    m_server.close();
    // What has arrived is taken in before the link goes: the system has acknowledged it to the client already, and a
    // client that counts acknowledged bytes as delivered must find them handled. Each read takes all there is; the
    // bound keeps a client that never stops sending from holding the close up.
    for (int reads = 0; reads < 64 && m_client && m_client->waitForReadyRead(0); ++reads) {
    }
    if (m_client)
        m_client->abort();
}

void AmplifierServer::setState(const AmplifierState& state) {
    m_state = state;
    saveState();
    log(QStringLiteral("settings changed at the amplifier: %1").arg(QString::fromLatin1(encodeSettings(m_state))));
}

void AmplifierServer::acceptClients() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        const QString peer = describeAddress(socket->peerAddress(), socket->peerPort());
        if (m_client) {
            log(QStringLiteral("refused client %1: %2 is connected, one client at a time").arg(peer, m_clientName));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_client = socket;
        m_clientName = peer;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &AmplifierServer::takeClientBytes);
        connect(socket, &QTcpSocket::bytesWritten, this, &AmplifierServer::pumpOutput);
        connect(socket, &QTcpSocket::disconnected, this, &AmplifierServer::clientGone);
        log(QStringLiteral("client %1 connected").arg(peer));
        emit clientConnected();
        if (m_options.noise)
            m_noiseTimer.start(m_options.noiseIntervalMs);
    }
}

void AmplifierServer::takeClientBytes() {
    // A socket that the client has closed may already be closed for reading too.
    if (!m_client || !m_client->isReadable())
        return;
    const QByteArray bytes = m_client->readAll();
    if (m_options.keepHistory)
        m_received += bytes;
    // Trimmed in steps of a quarter, so that a long stream does not move the whole record on every read.
    if (m_received.size() > maxReceivedBytes + maxReceivedBytes / 4)
        m_received.remove(0, m_received.size() - maxReceivedBytes);

    QByteArrayView rest = bytes;
    while (!rest.isEmpty() && m_client && !m_ignoreInput) {
        if (m_update) {
            m_updateIdleTimer.start(m_options.updateIdleMs);
            QByteArrayView offered = rest;
            if (m_options.dropUpdateAfter > 0)
                offered = rest.first(std::min<qsizetype>(rest.size(), m_options.dropUpdateAfter - m_updateBytes));
            const qsizetype taken = m_update->take(offered);
            m_updateBytes += taken;
            rest = rest.sliced(taken);
            logFrameProblems();
            if (m_update->isComplete())
                finishUpdate(ReceivedUpdate::End::EndOfFileRecord);
            else if (m_options.dropUpdateAfter > 0 && m_updateBytes >= m_options.dropUpdateAfter) {
                log(QStringLiteral("resetting the link after %1 bytes of the update (--drop-update-after)")
                        .arg(m_updateBytes));
                m_client->abort(); // the client learns of it by a reset, as from a device that died
                clientGone();      // in case the abort did not report it already
                return;
            }
            continue;
        }
        qsizetype used = 0;
        while (used < rest.size() && !m_update && !m_ignoreInput && m_client)
            takeCommandInput(m_lines.take(rest[used++]));
        rest = rest.sliced(used);
    }
}

void AmplifierServer::takeCommandInput(const CollectedInput& input) {
    switch (input.kind) {
    case CollectedInput::Kind::Nothing:
        return;
    case CollectedInput::Kind::Line:
        takeLine(input.bytes);
        return;
    case CollectedInput::Kind::OverlongLine: {
        const QString reason = QStringLiteral("no line end within %1 bytes; the rest up to the next LF is skipped")
                                   .arg(LineCollector::maxLineLength);
        log(QStringLiteral("dropped line %1...: %2").arg(printableBytes(input.bytes.first(16)), reason));
        emit commandRefused(input.bytes, reason);
        return;
    }
    case CollectedInput::Kind::UpdateHeader:
        m_update.emplace(input.bytes);
        m_updateBytes = 0;
        m_updateIdleTimer.start(m_options.updateIdleMs);
        log(QStringLiteral("update started, header %1").arg(printableBytes(input.bytes)));
        return;
    }
}

void AmplifierServer::takeLine(const QByteArray& line) {
    const DeviceCommand command = parseDeviceCommand(line);
    const QByteArray shown = line.endsWith("\r\n") ? line.chopped(2) : line;
    switch (command.kind) {
    case DeviceCommand::Kind::Setting:
        if (m_options.keepSettings) {
            log(QStringLiteral("ignored %1, settings kept (--keep-settings)").arg(printableBytes(shown)));
        } else {
            applySettingCommand(m_state, command.setting);
            saveState();
            log(QStringLiteral("applied %1: %2%3")
                    .arg(printableBytes(shown), describeSettingCommand(command.setting),
                         m_options.noAck ? QStringLiteral(" (no \"X\": --no-ack)") : QString()));
            emit commandApplied(shown);
        }
        if (!m_options.noAck)
            send(QByteArrayLiteral("X"), m_options.ackDelayMs);
        countCommand();
        return;
    case DeviceCommand::Kind::Dump: {
        const QByteArray reply = buildSettingsReply(m_state, m_filler.next());
        send(reply, m_options.replyDelayMs, [this, reply] {
            log(QStringLiteral("sent settings %1").arg(printableBytes(reply)));
            emit settingsSent(reply);
        });
        countCommand();
        return;
    }
    case DeviceCommand::Kind::Refused:
        log(QStringLiteral("refused %1: %2").arg(printableBytes(shown), command.refusal));
        emit commandRefused(shown, command.refusal);
        return;
    }
}

void AmplifierServer::countCommand() {
    ++m_commandsHandled;
    if (m_options.dropAfter > 0 && m_commandsHandled >= m_options.dropAfter) {
        m_ignoreInput = true;
        m_closeWhenAnswered = true;
        pumpOutput();
    }
}

void AmplifierServer::logFrameProblems() {
    for (const QString& problem : m_update->takeFrameProblems())
        log(QStringLiteral("update %1").arg(problem));
}

void AmplifierServer::finishUpdate(ReceivedUpdate::End reason) {
    if (!m_update)
        return;
    m_updateIdleTimer.stop();
    m_update->end(reason);
    logFrameProblems();
    const ReceivedUpdate update = m_update->update();
    m_update.reset();
    log(summarise(update));
    writeUpdateOut(update);
    if (m_options.keepHistory)
        m_updates << update;
    if (m_updates.size() > maxKeptUpdates)
        m_updates.removeFirst();
    emit updateFinished(update);
}

void AmplifierServer::writeUpdateOut(const ReceivedUpdate& update) {
    if (m_options.updateOut.isEmpty())
        return;
    QSaveFile file(m_options.updateOut);
    if (file.open(QIODevice::WriteOnly) && file.write(writeIntelHex(update.records)) >= 0 && file.commit())
        log(QStringLiteral("wrote %1 records to %2").arg(update.records.size()).arg(m_options.updateOut));
    else
        log(QStringLiteral("cannot write the update to %1: %2").arg(m_options.updateOut, file.errorString()));
}

void AmplifierServer::clientGone() {
    if (!m_client)
        return;
    // Bytes that arrived with the close still count.
    takeClientBytes();
    finishUpdate(ReceivedUpdate::End::ClientLeft);
    log(QStringLiteral("client %1 left").arg(m_clientName));
    m_client->deleteLater();
    m_client = nullptr;
    m_clientName.clear();
    m_lines.reset();
    m_commandsHandled = 0;
    m_ignoreInput = false;
    m_closeWhenAnswered = false;
    m_outbox.clear();
    m_outboxBytes = 0;
    m_answersDropped = false;
    m_outputTimer.stop();
    m_noiseTimer.stop();
    emit clientLeft();
}

void AmplifierServer::sendNoise() {
    QByteArray noise;
    const int length = int(m_noiseRandom.bounded(1, 9));
    for (int i = 0; i < length; ++i)
        noise += char(m_noiseRandom.bounded(256));
    log(QStringLiteral("sending noise %1").arg(printableBytes(noise)));
    send(noise, 0);
}

void AmplifierServer::send(const QByteArray& answer, int delayMs, std::function<void()> onWritten) {
    if (!m_client)
        return;
    if (m_outboxBytes + answer.size() > maxQueuedAnswerBytes) {
        if (!std::exchange(m_answersDropped, true))
            log(QStringLiteral("the client does not read its answers; dropping answers until it does"));
        return;
    }
    m_answersDropped = false;
    const qint64 due = m_clock.elapsed() + delayMs;
    const qsizetype piece = m_options.chunk > 0 ? m_options.chunk : answer.size();
    for (qsizetype at = 0; at < answer.size(); at += piece) {
        const bool last = at + piece >= answer.size();
        m_outbox.push_back({answer.mid(at, piece), due, last ? std::move(onWritten) : std::function<void()>()});
    }
    m_outboxBytes += answer.size();
    pumpOutput();
}

// Writes each queued piece on its own once it is due and the pause after the previous write has passed, so that
// two answers, or two pieces of one, never leave in the same write.
void AmplifierServer::pumpOutput() {
    while (m_client && !m_outbox.empty()) {
        if (m_client->bytesToWrite() > maxUnsentSocketBytes)
            return; // resumed by bytesWritten
        const qint64 now = m_clock.elapsed();
        qint64 ready = m_outbox.front().dueMs;
        if (m_lastWriteMs >= 0)
            ready = std::max(ready, m_lastWriteMs + m_options.piecePauseMs);
        if (ready > now) {
            m_outputTimer.start(int(ready - now));
            return;
        }
        Outgoing item = std::move(m_outbox.front());
        m_outbox.pop_front();
        m_outboxBytes -= item.bytes.size();
        // flush() may report bytesWritten at once, which runs this function again before the line after it: the
        // time of this write must already be known then, or the next answer goes out with no pause behind it.
        m_lastWriteMs = now;
        m_client->write(item.bytes);
        m_client->flush();
        if (item.onWritten)
            item.onWritten();
    }
    if (m_client && m_outbox.empty() && std::exchange(m_closeWhenAnswered, false)) {
        log(QStringLiteral("closing the link after %1 commands (--drop-after)").arg(m_commandsHandled));
        m_client->disconnectFromHost();
    }
}

void AmplifierServer::log(const QString& text) {
    const QString line = m_options.logPrefix + text;
    emit logLine(line);
    if (m_options.quiet)
        return;
    std::fputs(line.toLocal8Bit().append('\n').constData(), stdout);
    std::fflush(stdout);
}
