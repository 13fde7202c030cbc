#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// How many connections a front holds at once, and from where.
struct ConnectionLimits {
    // One hub may serve 1,024 amplifiers with 4 protocol clients each; twice that leaves room for the window programs
    // and scripts that come and go beside them.
    static constexpr int defaultTotal = 8192;
    // One control system may hold a connection to each of 1,024 amplifiers from a single address, twice over.
    static constexpr int defaultPerAddress = 2048;

    int total = defaultTotal;
    int perAddress = defaultPerAddress;
    // The client addresses let in at all, as (network, prefix length) pairs; empty lets in every address.
    QList<QPair<QHostAddress, int>> allowed;
};

// Decides whether a connection a front has just accepted may stay: its address must be in the allow list (when
// there is one), and neither its address nor the front may already hold its most connections. A front asks once per
// accepted connection and gives the place back when that connection ends. An IPv4 client seen on an IPv6 socket
// counts as its IPv4 address, so that one host is one address however the front listens.
class ConnectionGate {
public:
    enum class Verdict { Admitted, NotAllowed, AddressFull, FrontFull };

    explicit ConnectionGate(ConnectionLimits limits = {})
        : m_limits(std::move(limits)) {}

    // Takes a place for a connection from `peer` when the verdict is Admitted; none otherwise.
    Verdict admit(const QHostAddress& peer);
    // Gives back the place of an admitted connection from `peer`.
    void release(const QHostAddress& peer);

    int count() const { return m_total; }
    int countOf(const QHostAddress& peer) const { return m_perAddress.value(normalized(peer)); }
    const ConnectionLimits& limits() const { return m_limits; }
    // Why a connection was refused, for the log: "not in the allow list", "already 2048 connections from that
    // address", ...; empty for Admitted.
    QString refusalText(Verdict verdict) const;

    // The address as the gate counts it: an IPv4-mapped IPv6 address as IPv4, without a scope.
    static QHostAddress normalized(const QHostAddress& address);

private:
    ConnectionLimits m_limits;
    QHash<QHostAddress, int> m_perAddress;
    int m_total = 0;
};

// "10.0.0.0/8,192.168.1.7,::1/128" as networks; false with the error set on the first item that is not one.
bool parseAllowList(const QString& flag, const QString& text, QList<QPair<QHostAddress, int>>& networks,
                    QString& error);
