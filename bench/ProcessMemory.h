#pragma once

// This process's resident memory as the kernel reports it in /proc/self/status, in KiB (0 when it cannot be read).
namespace processmemory {

long long residentKiB();     // VmRSS now
long long peakResidentKiB(); // VmHWM: the highest VmRSS since the start or the last resetPeak()
// Starts a new high-water mark at the present resident size; false when the kernel does not allow it.
bool resetPeak();

} // namespace processmemory
