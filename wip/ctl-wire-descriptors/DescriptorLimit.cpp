/*
 * Raises the soft open-descriptor limit to the hard one, counts the descriptors held via
 * /proc/self/fd, and derives how many connections fit after a reserve.
 */
#include "DescriptorLimit.h"

#include <QDir>

#include <algorithm>
#include <limits>

#include <sys/resource.h>

qint64 raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If raising fails, the old soft limit stays in limit and is what gets returned.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    return qint64(limit.rlim_cur);
}

qint64 openDescriptorCount() {
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    if (!descriptors.exists())
        return -1;
    // The listing itself holds one while it reads.
    return std::max<qint64>(0, descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size() - 1);
}

qint64 connectionsWithin(qint64 limit, qint64 open, qint64 reserve) {
    // Example: limit 40, open 10, reserve 32 gives -2, clamped to 1.
    return std::max<qint64>(1, limit - open - reserve);
}
