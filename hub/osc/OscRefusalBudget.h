#pragma once

#include "OscSubscriptions.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <utility>

// How many refusals the front tells one sender, and writes to the log, per second. A sender that floods the hub
// with messages it cannot take (a mis-mapped fader, a script gone wrong, or a forged sender address) would
// otherwise get a datagram and a log line for each; past the budget the rest of that second is counted, not sent,
// and the count is logged once. Time is given in milliseconds by the caller, as for the subscriptions.
class OscRefusalBudget {
public:
    static constexpr int defaultPerWindow = 20;
    static constexpr qint64 defaultWindowMs = 1000;

    struct HeldBack {
        OscPeer peer;
        int count = 0;

        bool operator==(const HeldBack&) const = default;
    };

    explicit OscRefusalBudget(int perWindow = defaultPerWindow, qint64 windowMs = defaultWindowMs)
        : m_perWindow(perWindow)
        , m_windowMs(windowMs) {}

    // Counts one refusal to the peer; true while the peer's budget of the current window lasts.
    bool allow(const OscPeer& peer, qint64 nowMs);

    // The refusals held back in a window that has ended, per peer in the order they were first refused; they are
    // forgotten once returned.
    QList<HeldBack> endedWindow(qint64 nowMs);

    // When the current window ends, if any refusal in it was held back; for a timer that logs the count.
    std::optional<qint64> heldBackUntilMs() const;

private:
    struct Count {
        int order = 0;
        int told = 0;
        int heldBack = 0;
    };
    using Key = std::pair<QString, quint16>;

    qint64 windowOf(qint64 nowMs) const { return nowMs / m_windowMs; }
    // Starts the window of nowMs if it is not the current one.
    void roll(qint64 nowMs);

    int m_perWindow;
    qint64 m_windowMs;
    qint64 m_window = -1;
    std::map<Key, Count> m_counts; // of the current window only
    QList<HeldBack> m_ended;       // held back in windows that have ended, not yet returned
};
