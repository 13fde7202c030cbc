#pragma once

#include <QBasicTimer>
#include <QSocketNotifier>
#include <QString>
#include <QTcpServer>

#include <memory>

// A TCP server that goes on accepting after any error in accepting, the descriptor limit included. Left to itself,
// QTcpServer either stops accepting for good after an error it does not take for a passing one, or, out of
// descriptors, tries again at once for as long as the shortage lasts and keeps the process busy. This one accepts
// by itself once listen() has succeeded and steady() is called: an error that concerns one connection only (it was
// reset before it was taken) passes; any other pauses accepting for a moment, while connections end and give their
// descriptors back, and then accepting resumes. The first failure of a run is raised as acceptFailed() and the first
// connection after it as acceptingAgain(), so that the owner logs a shortage once, however long it lasts.
//
// Accepted connections go through incomingConnection(), as with QTcpServer, so a subclass may wrap them in another
// socket class; at most a batch is taken per turn of the event loop, so that a storm on one port leaves time for
// everything else.
class SteadyTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int defaultPauseMs = 500;

    explicit SteadyTcpServer(QObject* parent = nullptr);
    ~SteadyTcpServer() override;

    // Takes accepting over from QTcpServer on a server that listens; false when it does not.
    bool steady(int pauseMs = defaultPauseMs);
    // Stops listening (QTcpServer::close() would leave this server watching a descriptor it no longer holds).
    void close();
    // Whether accepting is paused after an error.
    bool pausedAfterError() const { return m_pause.isActive(); }

    QTcpSocket* nextPendingConnection() override;

protected:
    void timerEvent(QTimerEvent* event) override;

signals:
    // A run of failures has begun: reason says why, in words for the log.
    void acceptFailed(const QString& reason);
    void acceptingAgain();

private:
    void acceptWaiting();

    std::unique_ptr<QSocketNotifier> m_notifier;
    QBasicTimer m_pause; // no object of its own: the hub has a server for each amplifier
    int m_pauseMs = defaultPauseMs;
    bool m_failing = false;
};
