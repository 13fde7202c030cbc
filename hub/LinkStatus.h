#pragma once

#include <QString>

// Where one amplifier's link stands, as every front shows it.
enum class LinkState {
    Connecting, // the first attempt since the hub started, or the settings not yet read on a new link
    Up,         // settings read; requests are taken
    Updating,   // a client's update is passing through; nothing else is sent
    Down,       // lost or never reached; tried again after a pause that grows from 1 to 10 s
};

struct LinkStatus {
    LinkState state = LinkState::Connecting;
    QString reason;       // with Down: why, in the operator's words
    bool reached = false; // up at least once since the hub started: a loss, not an amplifier never found

    bool operator==(const LinkStatus&) const = default;
};

// "up", "down", "connecting", "updating": the names the log and the fronts use.
QString linkStateName(LinkState state);
