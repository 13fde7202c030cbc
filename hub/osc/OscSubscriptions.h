#pragma once

#include <QHostAddress>
#include <QList>

#include <optional>

// Where feedback goes: the host that subscribed, at its own port or the reply port it named.
struct OscPeer {
    QHostAddress address;
    quint16 port = 0;

    bool operator==(const OscPeer&) const = default;
};

// The clients that receive feedback, each for a lease that a new /ostrel/subscribe renews. Time is given in
// milliseconds by the caller, so that the rule is the same whatever clock drives it. The number of subscribers is
// bounded, since each one costs a datagram per change and a subscription names any address it likes.
class OscSubscriptions {
public:
    static constexpr qint64 defaultLeaseMs = 10'000;
    static constexpr int defaultCapacity = 64;
    // Subscribers of one address (at different ports): a few surfaces on one host, not a forged sender's every port.
    static constexpr int defaultCapacityPerAddress = 4;

    enum class Outcome { Added, Renewed, Full, AddressFull };

    explicit OscSubscriptions(qint64 leaseMs = defaultLeaseMs, int capacity = defaultCapacity,
                              int capacityPerAddress = defaultCapacityPerAddress)
        : m_leaseMs(leaseMs)
        , m_capacity(capacity)
        , m_capacityPerAddress(capacityPerAddress) {}

    // Adds the peer, or renews its lease from nowMs; a peer whose lease ran out counts as new. A lease has run out
    // only when heardUntilMs, the last moment by which every datagram that had arrived was read, is past its end: a
    // renewal that came in time but waited unread behind a busy turn still renews. Full: the table is; AddressFull:
    // the peer's address has its most subscribers already.
    Outcome subscribe(const OscPeer& peer, qint64 nowMs, qint64 heardUntilMs);
    // Everything that had arrived by nowMs has been read.
    Outcome subscribe(const OscPeer& peer, qint64 nowMs) { return subscribe(peer, nowMs, nowMs); }

    // The peers whose lease had not run out at heardUntilMs, in the order they first subscribed; the others are
    // forgotten.
    QList<OscPeer> current(qint64 heardUntilMs);

    // When the next lease runs out, for a timer; nothing when no one subscribes.
    std::optional<qint64> nextExpiryMs() const;

    qint64 leaseMs() const { return m_leaseMs; }

private:
    struct Lease {
        OscPeer peer;
        qint64 untilMs = 0;
    };

    void forgetExpired(qint64 nowMs);

    qint64 m_leaseMs;
    int m_capacity;
    int m_capacityPerAddress;
    QList<Lease> m_leases;
};
