#pragma once

// The process's limit on open file descriptors. Every connection takes one, so the number of amplifiers served at
// once must stay below it; running out is a shortage here, never the amplifier's fault. ostrel-ctl and ostrel-hub
// both raise the limit at start and size their work by it.

// Raises the soft limit to the hard one (Linux starts most processes at 1024 however high the hard limit is) and
// returns the soft limit in force afterwards; -1 when the system does not tell.
long raiseDescriptorLimit();

// How many more descriptors the process can open under `limit`: the limit bounds the descriptor's number, so this is
// the count of numbers below it that no open descriptor holds. -1 when the system does not tell.
long freeDescriptorsBelow(long limit);

// How many connections the process can hold open at once under its current limit while `reserve` descriptors stay
// free for everything else it opens (files, Qt's own): no more than the free descriptors, and no more than half the
// limit, since the event loop may watch each socket twice (reading and writing) and the system refuses to watch more
// entries than the limit. At least 1, so that a run always makes progress; -1 when the system does not tell.
long connectionsWithinDescriptorLimit(long reserve);
