#pragma once

#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <utility>

// How many events of one kind from one source are let through per window (a second by default). A source that
// repeats an event (a client that floods line feeds, an amplifier that sends "X" after "X", an OSC sender whose
// messages are all refused, a forged sender address) would otherwise cost a log line, and maybe an answer, each;
// past the budget the rest of that window is counted, not let through, and the count is handed over once the window
// has ended. Time is given in milliseconds by the caller, so that the budget is tested on a clock of the test's own.
class RepeatBudget {
public:
    static constexpr int defaultPerWindow = 20;
    static constexpr qint64 defaultWindowMs = 1000;

    struct HeldBack {
        QString kind;
        QString source;
        int count = 0;

        bool operator==(const HeldBack&) const = default;
    };

    explicit RepeatBudget(int perWindow = defaultPerWindow, qint64 windowMs = defaultWindowMs)
        : m_perWindow(perWindow)
        , m_windowMs(windowMs) {}

    int perWindow() const { return m_perWindow; }

    // Counts one event; true while the budget of its kind and source lasts in the current window.
    bool allow(const QString& kind, const QString& source, qint64 nowMs);

    // The events held back in windows that have ended, per kind and source in the order they were first counted;
    // they are forgotten once returned.
    QList<HeldBack> endedWindow(qint64 nowMs);

    // When the current window ends, if any event in it was held back; for a timer that hands the counts over.
    std::optional<qint64> heldBackUntilMs() const;

private:
    struct Count {
        int order = 0;
        int allowed = 0;
        int heldBack = 0;
    };
    using Key = std::pair<QString, QString>;

    qint64 windowOf(qint64 nowMs) const { return nowMs / m_windowMs; }
    // Starts the window of nowMs if it is not the current one.
    void roll(qint64 nowMs);

    int m_perWindow;
    qint64 m_windowMs;
    qint64 m_window = -1;
    std::map<Key, Count> m_counts; // of the current window only
    QList<HeldBack> m_ended;       // held back in windows that have ended, not yet returned
};
