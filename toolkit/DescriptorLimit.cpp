/*
 * Reads and raises RLIMIT_NOFILE, counts free descriptor numbers by listing /proc/self/fd, and
 * turns the soft limit, that count and a reserve into a number of connections.
 */
#include "DescriptorLimit.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>

namespace {

// What an unlimited soft limit counts as: far more connections than any run holds.
constexpr long unlimited = 1L << 20;

long currentLimit(rlimit& limit) {
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    return limit.rlim_cur == RLIM_INFINITY ? unlimited : long(limit.rlim_cur);
}

} // namespace

long raiseDescriptorLimit() {
    rlimit limit{};
    if (currentLimit(limit) < 0)
        return -1;
    // The result of setrlimit is not checked; the limit is read again afterwards, so the value
    // returned is the one in force.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    return currentLimit(limit);
}

long freeDescriptorsBelow(long limit) {
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing)
        return -1;
    long free = limit;
    while (const dirent* entry = ::readdir(listing)) {
        // Skips the . and .. entries.
        if (entry->d_name[0] == '.')
            continue;
        const long descriptor = std::strtol(entry->d_name, nullptr, 10);
        // The listing's own descriptor is closed again below.
        if (descriptor < limit && descriptor != ::dirfd(listing))
            --free;
    }
    ::closedir(listing);
    return free;
}

long connectionsWithinDescriptorLimit(long reserve) {
    rlimit current{};
    const long limit = currentLimit(current);
    if (limit < 0)
        return -1;
    const long free = freeDescriptorsBelow(limit);
    // When /proc cannot be listed, the whole limit stands in for the free count. With limit 1024,
    // 24 open numbers below it and reserve 64, byDescriptors is 936 and byPoll is 480.
    const long byDescriptors = (free < 0 ? limit : free) - reserve;
    const long byPoll = (limit - reserve) / 2;
    // Gives 1 even when the reserve exceeds what is free.
    return std::max(1L, std::min(byDescriptors, byPoll));
}
