/*
 * Reads and writes TCP sockets while keeping data out of Qt's own buffers as much as possible.
 * Reads drain the kernel in 16 KiB blocks. Writes go straight to send() while the socket has
 * nothing queued, and only the rest is left to the socket.
 */
#include "LeanSocketIo.h"

#include <algorithm>
#include <array>

#include <sys/socket.h>

QByteArray readWaiting(QAbstractSocket& socket, qint64 maxBytes) {
    std::array<char, 16 * 1024> block;
    QByteArray bytes;
    // The loop stops at maxBytes, at a read of 0 or less, or at a short read. For example, with
    // maxBytes 40000 and plenty waiting, it reads 16384, then 16384, then 7232.
    while (bytes.size() < maxBytes) {
        const qint64 wanted = std::min<qint64>(qint64(block.size()), maxBytes - bytes.size());
        const qint64 read = socket.read(block.data(), wanted);
        if (read <= 0)
            break;
        bytes.append(block.data(), read);
        if (read < wanted)
            break;
    }
    return bytes;
}

void writeThrough(QAbstractSocket& socket, QByteArrayView bytes) {
    qsizetype sent = 0;
    const qintptr descriptor = socket.socketDescriptor();
    // Bytes are sent directly only when the socket's own buffer is empty, so they cannot overtake
    // bytes already queued. MSG_DONTWAIT keeps send() from blocking, and MSG_NOSIGNAL keeps a
    // closed peer from raising SIGPIPE.
    if (descriptor != -1 && socket.state() == QAbstractSocket::ConnectedState && socket.bytesToWrite() == 0) {
        // An error here (the peer has gone) is left for the socket's own write to meet and report.
        const ssize_t written =
            ::send(int(descriptor), bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0)
            sent = written;
    }
    // Whatever send() did not take (all of it when send() failed or was skipped) goes to the
    // socket's own write.
    if (sent < bytes.size())
        socket.write(bytes.data() + sent, bytes.size() - sent);
}
