/*
 * Answers are queued by acknowledge() and settings(), and push() arms the one timer for whatever
 * is left of the pause since the last write. timerEvent() then calls pump(), which writes the
 * front item, starts the pause again while items remain, and checks how much the client has left
 * untaken. Past that limit the queue is emptied and push() takes nothing more. writeDue() runs one
 * pump() out of turn and leaves no timer armed.
 */
#include "PacedOutput.h"

#include "LeanSocketIo.h"

#include <QTcpSocket>
#include <QTimerEvent>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

PacedOutput::PacedOutput(QTcpSocket* socket, int pauseMs, qint64 maxUnsentBytes, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_pauseMs(pauseMs)
    , m_maxUnsentBytes(maxUnsentBytes) {}

void PacedOutput::acknowledge() {
    push(Kind::Acknowledgement, QByteArrayLiteral("X"));
}

void PacedOutput::settings(const QByteArray& reply) {
    if (m_lastKind == Kind::Acknowledgement) {
        push(Kind::Settings, reply); // taken by the reader's buffer together with the "X" before it
        push(Kind::Settings, reply);
        return;
    }
    // Only the back of the queue is replaced, so of a doubled reply only the second copy changes
    // and the first still clears the reader's buffer.
    if (!m_queue.empty() && m_queue.back().kind == Kind::Settings) {
        m_queue.back().bytes = reply;
        return;
    }
    push(Kind::Settings, reply);
}

void PacedOutput::push(Kind kind, const QByteArray& bytes) {
    if (m_overflowed)
        return;
    m_queue.push_back({kind, bytes});
    m_lastKind = kind;
    if (m_timer.isActive())
        return;
    // Written from the timer, not from here: see the class comment.
    const qint64 pauseLeft = m_sinceWrite.isValid() ? m_pauseMs - m_sinceWrite.elapsed() : 0;
    startPause(std::max<qint64>(0, pauseLeft));
}

void PacedOutput::pump() {
    if (m_queue.empty() || m_overflowed || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Reached from writeDue() before the pause is over, nothing is written: the timer is armed for
    // the rest, and writeDue() stops it again.
    if (m_sinceWrite.isValid() && m_sinceWrite.elapsed() < m_pauseMs) {
        if (!m_timer.isActive())
            startPause(m_pauseMs - m_sinceWrite.elapsed());
        return;
    }
    // Straight to the kernel: the socket buffers only what the client's send buffer cannot take.
    writeThrough(*m_socket, m_queue.front().bytes);
    m_socket->flush();
    m_queue.erase(m_queue.begin());
    m_sinceWrite.start();
    const qint64 unsent = unsentBytes();
    if (unsent > m_maxUnsentBytes) {
        m_overflowed = true;
        m_queue.clear();
        emit overflowed(unsent);
        return;
    }
    if (!m_queue.empty())
        startPause(m_pauseMs);
}

void PacedOutput::startPause(qint64 ms) {
    m_timer.start(int(ms), Qt::PreciseTimer, this);
}

void PacedOutput::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // A QBasicTimer repeats until stopped; stopping it first makes each start a single shot.
    m_timer.stop();
    pump();
}

void PacedOutput::writeDue() {
    m_timer.stop();
    pump();
    m_timer.stop(); // nothing more goes out
}

qint64 PacedOutput::unsentBytes() const {
    if (!m_socket)
        return 0;
    qint64 unsent = m_socket->bytesToWrite();
#ifdef Q_OS_LINUX
    // SIOCOUTQ adds what the kernel still holds in the socket's send queue; on other systems only
    // Qt's own buffer counts.
    int queued = 0;
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor != -1 && ::ioctl(int(descriptor), SIOCOUTQ, &queued) == 0)
        unsent += queued;
#endif
    return unsent;
}
