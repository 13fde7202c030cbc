/*
 * Counts, per amplifier index, how each request ended and how each update turned out. The counts
 * are kept in entries that grow on first use and never shrink.
 */
#include "HubStats.h"

HubStats::Entry& HubStats::entry(int amplifier) {
    // Grows the vector so that the index is valid. For example, a first event for amplifier 4 with
    // 2 entries makes 5 entries, and the new ones start at zero in the Connecting state.
    if (amplifier >= int(m_entries.size()))
        m_entries.resize(amplifier + 1);
    return m_entries[amplifier];
}

void HubStats::requestEnded(int amplifier, Outcome outcome) {
    // A negative amplifier, meaning none, is ignored.
    if (amplifier < 0)
        return;
    AmplifierCounts& counts = entry(amplifier).counts;
    switch (outcome) {
    case Outcome::Confirmed:
        ++counts.confirmed;
        break;
    case Outcome::Unanswered:
        ++counts.unanswered;
        break;
    case Outcome::Refused:
        ++counts.refused;
        break;
    case Outcome::Superseded:
        ++counts.superseded;
        break;
    }
}

void HubStats::refusedAtOnce(int amplifier) {
    if (amplifier >= 0)
        ++entry(amplifier).counts.refused;
}

void HubStats::statusChanged(int amplifier, LinkState state) {
    if (amplifier < 0)
        return;
    Entry& kept = entry(amplifier);
    // An update's result is read from the state that follows Updating. Up counts as delivered, and
    // any other state counts as failed. The new state is then stored for the next change.
    if (kept.state == LinkState::Updating && state == LinkState::Up)
        ++kept.counts.updatesDelivered;
    else if (kept.state == LinkState::Updating)
        ++kept.counts.updatesFailed;
    kept.state = state;
}

AmplifierCounts HubStats::of(int amplifier) const {
    // Indices never seen, and negative ones, give all zeros without growing the vector.
    if (amplifier < 0 || amplifier >= int(m_entries.size()))
        return {};
    return m_entries[amplifier].counts;
}
