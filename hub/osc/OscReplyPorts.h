#pragma once

#include "OscSubscriptions.h"

#include <QList>

// Where the hub's answers to a sender go (its refusals and /notapplied): the port the sender named, with
// /ostrel/reply PORT or as the reply port of its /ostrel/subscribe, for a lease that naming it again renews; otherwise
// the sender's own source port, where cue programs and oscsend seldom listen. Only the port can be named: the address
// stays the sender's. Time is given in milliseconds by the caller, and the table is bounded like the subscriptions'.
class OscReplyPorts {
public:
    static constexpr int defaultCapacity = 256;

    explicit OscReplyPorts(qint64 leaseMs = OscSubscriptions::defaultLeaseMs, int capacity = defaultCapacity)
        : m_leaseMs(leaseMs)
        , m_capacity(capacity) {}

    // The sender's answers go to `port` until the lease runs out; false (and nothing changes) when the table is full.
    bool name(const OscPeer& sender, quint16 port, qint64 nowMs);
    // Where an answer to the sender goes now.
    OscPeer replyTo(const OscPeer& sender, qint64 nowMs);

private:
    struct Lease {
        OscPeer sender;
        quint16 port = 0;
        qint64 untilMs = 0;
    };

    void forgetExpired(qint64 nowMs);

    qint64 m_leaseMs;
    int m_capacity;
    QList<Lease> m_leases;
};
