#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <vector>

#include <QTcpSocket>

// What the hub writes to one client of the amplifier-protocol front, written as the amplifier writes: each answer on
// its own, at least a pause after the one before, so that the client reads a lone "X" as the acknowledgement it is
// and never finds two answers in one read.
//
// Readers of this protocol (the window among them) keep an "X" in their receive buffer, and the next settings reply
// that arrives behind it is thrown away with it. A settings reply that follows an "X" is therefore written twice:
// the first copy clears the reader's buffer, the second is read. A reader that does not keep the "X" reads the same
// settings twice. A settings reply still waiting to be written is replaced by a newer one, so a slow reader gets the
// latest settings and the queue stays short.
//
// Every answer goes out from the timer, never straight from the handler that made it. The hub's loop serves the
// sockets that were ready when it woke before the timers that are due, so a reader on the same loop (a test's
// client, a benchmark's) reads each answer before the next is written, however long a turn runs. Written at once, an
// answer made late in a turn that ran past the pause (the hub descheduled, or busy with other clients) would follow
// the one before in the same turn, and that reader would find both in one read and lose the "X".
class PacedOutput : public QObject {
    Q_OBJECT
public:
    PacedOutput(QTcpSocket* socket, int pauseMs, qint64 maxUnsentBytes, QObject* parent = nullptr);

    void acknowledge();
    void settings(const QByteArray& reply);
    // The connection is about to close: the next answer is written now if its pause is over, and nothing after it.
    void writeDue();

    // Bytes written but not yet taken by the client: in the socket and in the system's send queue.
    qint64 unsentBytes() const;

signals:
    // The client has left more than maxUnsentBytes untaken; nothing more is written.
    void overflowed(qint64 unsentBytes);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum class Kind { Acknowledgement, Settings };
    struct Item {
        Kind kind;
        QByteArray bytes;
    };

    void push(Kind kind, const QByteArray& bytes);
    void pump();
    void startPause(qint64 ms);

    QPointer<QTcpSocket> m_socket; // the client's; it may go first
    int m_pauseMs;
    qint64 m_maxUnsentBytes;
    std::vector<Item> m_queue;        // a few answers at most; nothing held until the first
    Kind m_lastKind = Kind::Settings; // of the last item queued or written
    QElapsedTimer m_sinceWrite;
    QBasicTimer m_timer; // no object of its own: every client of the rack has one
    bool m_overflowed = false;
};
