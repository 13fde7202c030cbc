#pragma once

#include <chrono>

// How long the connect sequence waits before it looks at the socket, and how long an answer may take once a
// connect has succeeded. The program runs with these values; tests pass shorter ones through the same code.
struct LinkTimings {
    std::chrono::milliseconds connectWait{2000};
    std::chrono::milliseconds replyTimeout{2000};
};
