#pragma once

#include <chrono>
#include <functional>

// Runs the event loop until `done` holds, sleeping while no event comes; false when `limit` passed first. Every
// benchmark waits this way, so that a stuck peer ends the run instead of hanging it.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
