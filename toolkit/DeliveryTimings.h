#pragma once

#include <chrono>

// How an update's delivery is followed. The program runs with these values; tests pass shorter ones through the same
// code.
struct DeliveryTimings {
    // A delivery that takes longer than this shows its progress.
    std::chrono::milliseconds showProgressAfter{500};
    // A delivery that makes no progress for this long has lost its link.
    std::chrono::milliseconds stallLimit{10000};
    // How often the bytes still on their way are counted.
    std::chrono::milliseconds poll{50};
};
