#pragma once

#include <QHostAddress>
#include <QString>

#include <map>
#include <utility>

// Which answers that carry the whole state (the first feedback of /ostrel/subscribe, /ostrel/AMP/get) the front may
// send now. A datagram's sender address can be forged, so each such answer to one address goes out at most once per
// period (the subscription lease): a 24-byte /ostrel/subscribe that brings back a rack's whole state to any port of
// any address would make the hub a reflector. One address's later subscriptions still receive every change. What
// is counted is the kind of answer (each amplifier's get, and the subscription's), per address whatever its port.
// Time is given in milliseconds by the caller.
class OscStateAnswers {
public:
    static constexpr int subscription = -1;  // the kind of the subscription's answer; amplifiers are 0, 1, ...
    static constexpr size_t capacity = 4096; // addresses remembered at once; past it, no whole state goes out

    explicit OscStateAnswers(qint64 periodMs)
        : m_periodMs(periodMs) {}

    // True when this kind of answer may go to the address now; it is then counted until the period is over.
    bool allow(const QHostAddress& address, int kind, qint64 nowMs);

private:
    qint64 m_periodMs;
    std::map<std::pair<QString, int>, qint64> m_sentUntil; // (address, kind) -> when another may go
};
