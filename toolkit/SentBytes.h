#pragma once

#include <QtGlobal>

#include <optional>

class QAbstractSocket;

// How far the bytes handed to one TCP connection have got, as the system counts them at one moment.
struct SentBytes {
    // Every byte the peer's end has acknowledged since the connection opened. It only grows, and it stays true after
    // the link has ended: bytes the peer acknowledged did arrive there.
    qint64 acknowledged = 0;
    // Bytes handed to the socket that the peer has not acknowledged yet, whether still in the socket object or in the
    // kernel. acknowledged + pending is everything handed over so far, unless `pendingLost`.
    qint64 pending = 0;
    // The peer has ended its side of the link (closed it or reset it): bytes sent from now on may never be read.
    bool peerEnded = false;
    // A reset threw away what the kernel still held, so `pending` no longer counts what was handed over.
    bool pendingLost = false;
};

// What the system tells of a socket's connection; nothing where it cannot tell (a socket without a descriptor, or a
// system other than Linux, where the acknowledged count is not available).
std::optional<SentBytes> sentBytesOf(const QAbstractSocket& socket);
