/*
 * Reads and raises the process's limit on open files, and counts the descriptor numbers still free
 * below a limit by listing /proc/self/fd.
 */
#include "DescriptorLimit.h"

#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>

long raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited soft limit is reported as 1 << 20, which is 1048576.
    if (limit.rlim_cur == RLIM_INFINITY)
        return 1L << 20;
    return long(limit.rlim_cur);
}

long freeDescriptorsBelow(long limit) {
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing)
        return -1;
    long free = limit;
    // Example: a limit of 1024 with descriptors 0, 1 and 2 open gives 1021.
    while (const dirent* entry = ::readdir(listing)) {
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
