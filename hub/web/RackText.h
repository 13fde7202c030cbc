#pragma once

#include "WebMessages.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <functional>
#include <map>

// The whole rack as a joining client gets it, kept as UTF-8 text and shared by every client that joins until
// something in the rack changes: with a thousand amplifiers the text is most of a megabyte, and building it anew
// for every client of a crowd cost both the time and the memory of a copy each.
class RackText {
public:
    // One build of the rack message; counting: some amplifier's link is down with an attempt scheduled, so the
    // message holds a countdown that is true only for a moment.
    struct Built {
        QByteArray message;
        bool counting = false;
    };
    using Build = std::function<Built(WebAccess access)>;

    // A text holding a countdown is given for at most this long after it was built (the page counts down in steps
    // of a quarter second).
    static constexpr qint64 countdownMs = 250;

    explicit RackText(Build build)
        : m_build(std::move(build)) {}

    // The rack message for a client of this access: the one kept, unless the rack changed since it was built.
    QByteArray message(WebAccess access);
    // Something in the rack changed: the next client gets a new text.
    void changed() { m_kept.clear(); }

private:
    struct Kept {
        QByteArray message;
        bool counting = false;
        QElapsedTimer age;
    };

    Build m_build;
    std::map<WebAccess, Kept> m_kept; // by access, which the message names
};
