#pragma once

#include "LinkTimings.h"
#include "Program.h"

#include <QtGlobal>

// The link's timings in a benchmark: the connect wait is short so that a run does not idle for 2 s, and the reply
// timeout is the program's.
inline constexpr LinkTimings benchTimings{std::chrono::milliseconds(100), std::chrono::milliseconds(2000)};

// Types the loopback address and the port into the program's window, clicks Connect and waits for "Connected"; false
// if it does not come.
bool connectProgram(Program& program, quint16 port);
