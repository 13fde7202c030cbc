#pragma once

#include <QString>

#include <map>

// How often one client address may have an operator token checked after a wrong one. Each wrong token makes the
// address wait longer before its next token is checked at all (250 ms, then twice as long each time, up to 8 s), so
// that guessing goes at a few tries a second at most, however many connections the guesser opens; a token sent while
// the address waits is refused unchecked, and counted for the log. The right token ends the wait; an address quiet
// for ten minutes starts afresh. Time is given in milliseconds by the caller.
class TokenGuessLimit {
public:
    static constexpr qint64 firstDelayMs = 250;
    static constexpr qint64 longestDelayMs = 8000;
    static constexpr qint64 forgetAfterMs = 10 * 60 * 1000;
    static constexpr size_t maxAddresses = 4096; // past it the longest quiet address is forgotten

    // How long the address must still wait before a token of its is checked; 0 when it may try now.
    qint64 waitMs(const QString& address, qint64 nowMs) const;
    // A token sent while the address waits: refused unchecked, counted.
    void uncheckedTry(const QString& address);
    // A wrong token was checked: the address waits longer before the next. Returns how many tries were refused
    // unchecked since the wrong token before, for the one line the log gets.
    int wrong(const QString& address, qint64 nowMs);
    // The right token: the address no longer waits.
    void right(const QString& address) { m_records.erase(address); }

private:
    struct Record {
        qint64 delayMs = 0;
        qint64 untilMs = 0;
        qint64 lastMs = 0;
        int unchecked = 0;
    };

    std::map<QString, Record> m_records;
};
