/*
 * Reads this process's memory figures from /proc/self/status and resets the peak through
 * /proc/self/clear_refs.
 */
#include "ProcessMemory.h"

#include <QByteArray>
#include <QFile>

namespace processmemory {

namespace {

long long statusField(const QByteArray& name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    // A missing field gives 0, like an unreadable file.
    return 0;
}

} // namespace

long long residentKiB() {
    return statusField("VmRSS");
}

long long peakResidentKiB() {
    return statusField("VmHWM");
}

bool resetPeak() {
    // Writing 5 to clear_refs resets the peak resident size to the present one.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace processmemory
