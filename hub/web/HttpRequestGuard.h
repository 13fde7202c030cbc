#pragma once

#include "HttpHeadReader.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>

// What one HTTP connection of the web front may cost the hub, and for how long.
struct HttpConnectionRules {
    HttpHeadLimits limits;
    int requestMs = 5000; // a request arrives whole within this, from its first byte (or from the connect)
    int idleMs = 15000;   // a connection waits this long for its next request, once answered
};

// Watches one HTTP connection of the web front ahead of the HTTP server that reads it. Qt's server reads a request
// whole, body included, before the front sees it; this sees the bytes first (its readyRead is connected before the
// server's) and reads each request's head as it comes, so that a request the front will not take is answered and the
// connection closed before a byte of its body is read: a head the reader refuses, a body over the limit, and whatever
// the front's head check refuses (access, before the body). It also closes a connection whose request does not
// arrive whole in time, or that stays idle too long once answered.
//
// The server keeps reading the socket itself; the guard stays in step with it request by request: it reads a request
// up to its end and no further, and the server tells it when it has taken that request (requestTaken()). While the
// server is between requests it has no read transaction open and the socket's buffer starts with the next request;
// within a request, what the socket holds beyond the server's transaction is what arrived since.
class HttpRequestGuard : public QObject {
    Q_OBJECT
public:
    struct Refusal {
        int status = 0;
        QString reason;
    };
    // Checks a complete head before its body is read: a refusal, or nothing to go on.
    using HeadCheck = std::function<std::optional<Refusal>(const HttpHead& head, const QTcpSocket& socket)>;

    // A child of the socket; `server` is the HTTP server whose reading it stops when it refuses a request.
    HttpRequestGuard(QTcpSocket* socket, QObject* server, const HttpConnectionRules& rules, HeadCheck check);
    // Calls `ended` as the connection ends, as HTTP or as the WebSocket it became (the guard is the socket's child
    // to the end, while the socket's signals may be taken from it on the way).
    ~HttpRequestGuard() override;
    void onEnd(std::function<void()> ended) { m_ended = std::move(ended); }

    // The guard of a socket, if it has one.
    static HttpRequestGuard* of(const QTcpSocket* socket);

    // The server has read the whole request and handles it now.
    void requestTaken();
    // Every answer is written: the connection waits for its next request, or ends once the answer has left when the
    // request said "Connection: close".
    void answered();
    // The connection is a WebSocket now, no longer HTTP.
    void handedOver();

    // "HTTP/1.1 413 Content Too Large": the status line of a refusal.
    static QByteArray statusLine(int status);

signals:
    // A request refused before the server read it, or a connection closed for its time.
    void refused(const QString& peer, int status, const QString& reason);

private:
    enum class Phase { Waiting, Reading, Body, Handling, Closed };

    void readyRead();
    void timedOut();
    void refuse(int status, const QString& reason);
    // The connection ends once the answer written has left: what the hub sends ends then, and the connection is cut
    // if the client has not closed it within the time of a request.
    void closeAfterAnswer();
    // Ends what the hub sends once the answer has left.
    void endSending();

    QTcpSocket* m_socket;
    QPointer<QObject> m_server;
    HttpConnectionRules m_rules;
    HeadCheck m_check;
    HttpHeadReader m_reader;
    Phase m_phase = Phase::Waiting;
    qint64 m_bodyLeft = 0;
    bool m_closeAfter = false; // the request being answered said "Connection: close"
    QTimer m_timer;
    std::function<void()> m_ended;
};
