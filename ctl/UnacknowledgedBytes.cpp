/*
 * Asks Linux for a socket's send-queue count with SIOCOUTQ; on other systems, for a negative
 * descriptor, or when the ioctl fails, it gives nothing.
 */
#include "UnacknowledgedBytes.h"

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

std::optional<qint64> unacknowledgedBytes(qintptr socketDescriptor) {
#ifdef Q_OS_LINUX
    int queued = 0;
    if (socketDescriptor >= 0 && ::ioctl(int(socketDescriptor), SIOCOUTQ, &queued) == 0)
        return queued;
#else
    Q_UNUSED(socketDescriptor);
#endif
    return std::nullopt;
}
