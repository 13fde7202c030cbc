#pragma once

#include <chrono>

// One monotonic clock for every timestamp of the benchmarks, also across threads: nanoseconds since an arbitrary
// start.
inline long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double nsToMs(long long ns) {
    return double(ns) / 1e6;
}
