#pragma once

#include <chrono>
#include <functional>

// Runs the event loop until `done` holds, sleeping while no event comes; false when `limit` passed first. Every
// benchmark waits this way, so that a stuck peer ends the run instead of hanging it.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs the event loop for `length`: a timer of its own ends it. (A waitUntil() on the clock would first look at the
// clock when the 1 s limit of its alarm fired, should nothing else wake the loop.)
void runEventsFor(std::chrono::milliseconds length);
