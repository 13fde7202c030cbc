#pragma once

#include <QtGlobal>

// Every connection costs the process a file descriptor. A shell's default soft limit (often 1024) is far below what
// the system allows, so a program that talks to hundreds of amplifiers at once raises it at start.

// Raises the soft limit on open descriptors to the hard one. Returns the limit in force afterwards; -1 where it cannot
// be read.
qint64 raiseDescriptorLimit();

// The descriptors this process holds open now; -1 where the system does not tell.
qint64 openDescriptorCount();

// How many connections may be open at once under `limit` while `open` descriptors are held already and `reserve` are
// kept for everything else the program opens (files, pipes). At least 1, so that a program always makes progress.
qint64 connectionsWithin(qint64 limit, qint64 open, qint64 reserve);
