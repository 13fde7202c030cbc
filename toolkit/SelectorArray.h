#pragma once

#include <array>

// The six selector arrays of the four channel strips. Member c of every array belongs to channel c + 1.
enum class SelectorArray { Gain, Limit, LimitOnOff, Phantom, Pad, Filter };

inline constexpr std::array<SelectorArray, 6> allSelectorArrays{SelectorArray::Gain,       SelectorArray::Limit,
                                                                SelectorArray::LimitOnOff, SelectorArray::Phantom,
                                                                SelectorArray::Pad,        SelectorArray::Filter};
inline constexpr int channelCount = 4;
