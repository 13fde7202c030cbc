/*
 * Keeps a FIFO of waiting clients and a map of clients whose rack is in flight, and caps how many
 * are handed out at once.
 */
#include "RackQueue.h"

#include <algorithm>

void RackQueue::wait(ClientId client) {
    if (std::find(m_waiting.cbegin(), m_waiting.cend(), client) == m_waiting.cend())
        m_waiting.push_back(client);
}

std::optional<ClientId> RackQueue::next(Clock::time_point now) {
    // Entries older than one turn are dropped first, so a client that does not read frees its
    // slot: with a 2 s turn, one sent at t=0 no longer counts at t=2 s.
    std::erase_if(m_onTheirWay, [&](const auto& onItsWay) { return now - onItsWay.second >= m_turn; });
    if (m_waiting.empty() || int(m_onTheirWay.size()) >= m_atOnce)
        return std::nullopt;
    const ClientId client = m_waiting.front();
    m_waiting.pop_front();
    return client;
}

void RackQueue::forget(ClientId client) {
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), client), m_waiting.end());
    m_onTheirWay.erase(client);
}
