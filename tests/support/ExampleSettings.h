#pragma once

#include <QByteArray>
#include <QList>

// A settings string with a different value in every channel: channel 1 limiter and phantom on, gain 12, limit 18;
// channel 2 pad and filter on, gain 30, limit 0; channel 3 limiter and pad on, gain 0, limit 9; channel 4 all off,
// gain 66, limit 17.
inline const QByteArray exampleSettings = "01100000110101000000<N0rB09A";

// The list indexes that exampleSettings gives, by array (Gain, Limit, LimitOnOff, Phantom, Pad, Filter), then by
// channel.
// clang-format off
inline const QList<int> exampleIndexes{
    12, 30, 0, 66, // Gain
    18,  0, 9, 17, // Limit
     1,  0, 1,  0, // LimitOnOff
     1,  0, 0,  0, // Phantom
     0,  1, 1,  0, // Pad
     0,  1, 0,  0, // Filter
};
// clang-format on
