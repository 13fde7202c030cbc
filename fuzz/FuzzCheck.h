#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer when something that must hold for every input does not; libFuzzer then keeps the input as a
// crash file, like any other fault.
inline void check(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}
