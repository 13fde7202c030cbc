#pragma once

#include <QtGlobal>

// What one client of the amplifier-protocol front may cost the hub.
struct FrontLimits {
    // Output the client has not taken yet, in the hub and in the system's send queue: a settings reply is 32 bytes,
    // so this is hundreds of replies behind, never a client that is merely slow. Past it the client is closed.
    qint64 maxUnsentBytes = 8 * 1024;
    // The system's send buffer for the client, kept small so that what a client leaves untaken stays small.
    int sendBufferBytes = 8 * 1024;
    // The least pause between two writes to a client, so that each answer arrives as a read of its own, as the
    // amplifier's do.
    int pauseMs = 10;
    // An update that pauses this long without its end record is over, as the amplifier itself ends it.
    int updateIdleMs = 1000;
    // After an error in accepting a connection (no descriptor left, among others) a port waits this long before it
    // accepts again, so that connections can end and give their descriptors back meanwhile.
    int acceptPauseMs = 500;
};
