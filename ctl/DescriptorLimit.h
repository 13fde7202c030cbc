#pragma once

// The process's limit on open file descriptors. Every connection takes one, so the number of amplifiers served at
// once must stay below it; running out is a shortage here, never the amplifier's fault.

// Raises the soft limit to the hard one (Linux starts most processes at 1024 however high the hard limit is) and
// returns the soft limit in force afterwards; -1 when the system does not tell.
long raiseDescriptorLimit();

// How many more descriptors the process can open under `limit`: the limit bounds the descriptor's number, so this is
// the count of numbers below it that no open descriptor holds. -1 when the system does not tell.
long freeDescriptorsBelow(long limit);
