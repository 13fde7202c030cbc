#pragma once

#include "HubRequest.h"
#include "LinkStatus.h"

#include <QtGlobal>

#include <vector>

// What one amplifier's requests and updates came to since the hub started, as a monitoring server reads it.
struct AmplifierCounts {
    quint64 confirmed = 0;
    quint64 unanswered = 0;
    quint64 refused = 0; // refused at once by the core, or ended refused without being sent
    quint64 superseded = 0;
    quint64 updatesDelivered = 0; // an update's bytes all taken and the settings read after it
    quint64 updatesFailed = 0;    // the link lost while an update passed through
};

// The core's counts per amplifier index, kept beside it so that the fronts and the metrics only read them. An index
// keeps its counts through a change of address, as it keeps its name.
class HubStats {
public:
    void requestEnded(int amplifier, Outcome outcome);
    void refusedAtOnce(int amplifier);
    // Every status the amplifier's link raises, in order: an update ends with its link up again or lost.
    void statusChanged(int amplifier, LinkState state);

    // Zeros for an amplifier that has had nothing yet.
    AmplifierCounts of(int amplifier) const;

private:
    struct Entry {
        AmplifierCounts counts;
        LinkState state = LinkState::Connecting;
    };
    Entry& entry(int amplifier);

    std::vector<Entry> m_entries; // per index, grown as amplifiers appear
};
