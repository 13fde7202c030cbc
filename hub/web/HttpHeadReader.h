#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <utility>

// What the web front lets one HTTP request cost it before it reads the body.
struct HttpHeadLimits {
    qsizetype maxHeadBytes = 8192; // request line and header fields together
    qint64 maxBodyBytes = 4096;    // the largest body the front reads
};

// One request's request line and header fields, as read by HttpHeadReader.
struct HttpHead {
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> fields; // in the order sent, values without the spaces around them
    qint64 contentLength = 0;                        // 0 when the request has no body

    // The value of the first field of that name, whatever its case; empty when there is none.
    QByteArray field(QByteArrayView name) const;
    // The request says "Connection: close" (among the field's options, whatever their case): the connection ends
    // with its answer.
    bool asksToClose() const;
};

// Reads the head of one HTTP/1.x request from the bytes as they arrive, before anything reads its body, so that a
// request the front will not take is refused unread: a head longer than the limit (431), a body longer than the limit
// (413), and every head whose framing two readers could see differently (400): two Content-Length fields, one that is
// not a plain number, Content-Length together with Transfer-Encoding, a line that ends in a bare LF or CR, a field
// folded onto the next line, a field name with spaces. A body must come with Content-Length: a Transfer-Encoding
// alone is refused too (411), since its length would be known only once it has been read.
class HttpHeadReader {
public:
    enum class State { Reading, Complete, Refused };

    explicit HttpHeadReader(HttpHeadLimits limits = {})
        : m_limits(limits) {}

    // Takes the next bytes of the connection; returns how many of them were the head's (the rest, once the head is
    // complete, is its body and whatever follows). Nothing is taken once the head is complete or refused.
    qsizetype feed(QByteArrayView bytes);
    // Forgets the request, for the next one on the connection.
    void reset();

    State state() const { return m_state; }
    // While complete.
    const HttpHead& head() const { return m_head; }
    // While refused: the HTTP status and why, in words for the client.
    int refusalStatus() const { return m_refusalStatus; }
    const QString& refusal() const { return m_refusal; }

private:
    void refuse(int status, QString why);
    void finish();
    // Reads one line of the head (without its CR LF); false when it refused the request.
    bool takeLine(QByteArrayView line);

    HttpHeadLimits m_limits;
    State m_state = State::Reading;
    QByteArray m_line; // the line being read, without its CR LF
    qsizetype m_headBytes = 0;
    bool m_started = false; // the request line has begun
    HttpHead m_head;
    int m_refusalStatus = 0;
    QString m_refusal;
};
