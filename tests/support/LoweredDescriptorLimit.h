#pragma once

#include "DescriptorLimit.h"

#include <QFile>

#include <array>

#include <sys/resource.h>

// The soft descriptor limit, lowered for one test so that exactly `free` more descriptors can be opened, and put
// back after it. It holds descriptors that the event loop does not poll below the limit, as a program's open files
// would be: the system refuses to poll more entries than the limit, and the test's own event loop must keep running.
class LoweredDescriptorLimit {
public:
    explicit LoweredDescriptorLimit(long free) {
        for (auto& file : m_files) {
            file.setFileName(QStringLiteral("/dev/null"));
            file.open(QIODevice::ReadOnly);
        }
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        // The files took the lowest free numbers, so no number below the last of them is free.
        long soft = m_files.back().handle() + 1;
        while (freeDescriptorsBelow(soft) < free)
            ++soft;
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(soft);
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok() const { return m_ok; }

private:
    std::array<QFile, 32> m_files;
    rlimit m_saved{};
    bool m_ok = false;
};
