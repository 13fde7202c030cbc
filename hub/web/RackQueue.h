#pragma once

#include "HubRequest.h"

#include <chrono>
#include <deque>
#include <map>
#include <optional>

// The clients waiting for the whole rack, in the order they asked for it, and those whose rack is on its way. A
// client's rack is on its way from when it is handed to the client's socket until it has left the hub's buffers;
// only a few are on their way at once, so that a crowd joining together holds a few copies of a large rack in the
// hub rather than one each. A client that does not read keeps its place on the way for one turn at most, so that
// a few idle connections cannot hold back every browser that joins after them.
class RackQueue {
public:
    using Clock = std::chrono::steady_clock;

    RackQueue(int atOnce, std::chrono::milliseconds turn)
        : m_atOnce(atOnce < 1 ? 1 : atOnce)
        , m_turn(turn) {}

    // The client asks for the rack; asked again before it goes, it keeps its place.
    void wait(ClientId client);
    // The next client to send the rack to, taken from the queue: none while atOnce are on their way, not counting
    // those whose turn has passed.
    std::optional<ClientId> next(Clock::time_point now = Clock::now());
    // The rack handed to this client's socket is on its way until delivered(), or for one turn.
    void sending(ClientId client, Clock::time_point now = Clock::now()) { m_onTheirWay[client] = now; }
    void delivered(ClientId client) { m_onTheirWay.erase(client); }
    // The client left: it neither waits nor holds a place on the way.
    void forget(ClientId client);
    int waitingCount() const { return int(m_waiting.size()); }

private:
    int m_atOnce;
    std::chrono::milliseconds m_turn;
    std::deque<ClientId> m_waiting;
    std::map<ClientId, Clock::time_point> m_onTheirWay; // since when
};
