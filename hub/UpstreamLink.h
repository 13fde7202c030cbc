#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

// The byte stream to one amplifier as the hub's core sees it: open, send, receive, lose. Every rule about what is
// sent and when lives in the core; an implementation only moves bytes, so the core can be tested with a fake one.
class UpstreamLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts connecting and returns at once; ends in opened() or lost(). A link already open is closed first.
    virtual void open(const QString& host, quint16 port) = 0;
    // Ends the connection or the attempt at once; raises no signal.
    virtual void close() = 0;
    // Queues the bytes exactly as given and hands them to the network now.
    virtual void send(const QByteArray& bytes) = 0;
    // Bytes handed to send() that the amplifier has not acknowledged yet, counted now; zero once it holds every one.
    // After the link was lost, what it had not acknowledged by then.
    virtual qint64 bytesUndelivered() = 0;

signals:
    void opened();
    // The bytes of one read, as they came: the amplifier's "X" is recognised as a read of its own.
    void received(const QByteArray& chunk);
    // The attempt failed or the open link ended, with why in the operator's words.
    void lost(const QString& reason);
};

// Makes the link of one amplifier, parented to the given object.
using UpstreamLinkFactory = std::function<UpstreamLink*(QObject* parent)>;
