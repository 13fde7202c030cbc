#include "SentBytes.h"

#include <QAbstractSocket>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace {

// The kernel's connection states as TCP_INFO reports them (glibc names them in a header that clashes with the one
// that has the acknowledged count).
enum KernelTcpState : quint8 { TimeWait = 6, Close = 7, CloseWait = 8, LastAck = 9, Closing = 11 };

} // namespace
#endif

std::optional<SentBytes> sentBytesOf(const QAbstractSocket& socket) {
#ifdef Q_OS_LINUX
    // Counted on the socket's own descriptor: a second one for the same connection would cost a descriptor per
    // connection, which a program talking to hundreds of amplifiers cannot spare.
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1)
        return std::nullopt;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt;
    int unacknowledged = 0;
    if (::ioctl(int(descriptor), SIOCOUTQ, &unacknowledged) != 0)
        return std::nullopt;
    SentBytes sent;
    sent.acknowledged = qint64(info.tcpi_bytes_acked);
    sent.pending = socket.bytesToWrite() + unacknowledged;
    // Closed while the socket still has its descriptor means a reset (or a timeout), after which the kernel has
    // emptied its queue.
    const quint8 state = info.tcpi_state;
    sent.pendingLost = state == Close;
    sent.peerEnded = state == Close || state == CloseWait || state == LastAck || state == Closing || state == TimeWait;
    return sent;
#else
    Q_UNUSED(socket);
    return std::nullopt;
#endif
}
