#pragma once

#include "HubRequest.h"

#include <deque>
#include <optional>
#include <set>

// The clients waiting for the whole rack, in the order they asked for it, and those whose rack is on its way. A
// client's rack is on its way from when it is handed to the client's socket until it has left the hub's buffers;
// only a few are on their way at once, so that a crowd joining together holds a few copies of a large rack in the
// hub rather than one each.
class RackQueue {
public:
    explicit RackQueue(int atOnce)
        : m_atOnce(atOnce < 1 ? 1 : atOnce) {}

    // The client asks for the rack; asked again before it goes, it keeps its place.
    void wait(ClientId client);
    // The next client to send the rack to, taken from the queue: none while atOnce are on their way.
    std::optional<ClientId> next();
    // The rack handed to this client's socket is on its way until delivered().
    void sending(ClientId client) { m_onTheirWay.insert(client); }
    void delivered(ClientId client) { m_onTheirWay.erase(client); }
    // The client left: it neither waits nor holds a place on the way.
    void forget(ClientId client);
    int waitingCount() const { return int(m_waiting.size()); }

private:
    int m_atOnce;
    std::deque<ClientId> m_waiting;
    std::set<ClientId> m_onTheirWay;
};
