#pragma once

#include "DeviceCommand.h"

#include <QString>
#include <QtGlobal>

// Who a client of the hub is and which request is which: numbers the core hands out, never reused in one run.
using ClientId = quint64;
using RequestId = quint64;
inline constexpr ClientId noClient = 0;
inline constexpr RequestId noRequest = 0;

// Why the core would not take a request, or ended it without sending it.
enum class Refusal {
    None,
    NotValid,         // channel or value out of range
    UnknownAmplifier, // no amplifier with that number
    UnknownClient,    // the client never joined or has left
    LinkDown,         // the amplifier is not connected, or the link was lost before the request was sent
    Updating,         // an update is passing through
    QueueFull,        // the amplifier's queue holds --queue requests
    ShareFull,        // the client holds its fair share of the queue
    Stopping,         // the hub is shutting down
    Removed,          // the amplifier was removed from the configuration the hub read again
    Readdressed,      // the amplifier was given another address in the configuration the hub read again
    SettingsUnknown,  // a step needs the amplifier's settings, and none were read yet
};

// How a request ended.
enum class Outcome {
    Confirmed,  // the amplifier answered "X"
    Refused,    // never sent; see the refusal
    Unanswered, // sent, but no "X" came within the reply timeout
    Superseded, // never sent: a newer change to the same setting took its place in the queue
};

// The end of one request, exactly once per accepted request.
struct RequestEnd {
    RequestId request = noRequest;
    ClientId client = noClient;
    int amplifier = -1;
    SettingCommand command;
    Outcome outcome = Outcome::Confirmed;
    Refusal refusal = Refusal::None;
    QString reason; // in words, for the log and for fronts that show it; empty when confirmed
    QString origin; // who asked, as the core's log names them ("web 127.0.0.1:50022", a front's origin)
};

// A change the amplifier answered with "X" and then did not hold: the settings read right after its "X" show another
// value for that setting. Its request ended Confirmed (the amplifier said so); this tells the truth that followed.
struct NotApplied {
    RequestId request = noRequest;
    ClientId client = noClient;
    int amplifier = -1;
    SettingCommand command; // as asked
    int actual = 0;         // what the amplifier holds instead: the level, or 0 for off and 1 for on
};

// What submit() says at once: accepted (the end comes later as requestEnded) or refused (no requestEnded follows).
struct Submission {
    RequestId request = noRequest;
    Refusal refusal = Refusal::None;
    QString reason;

    bool accepted() const { return refusal == Refusal::None; }
};

// "web 127.0.0.1:50022" -> "web 127.0.0.1": who a person is, not which of their connections.
QString requesterWithoutPort(QString description);

// "the queue of amplifier stage-left is full" and the like: a refusal in words.
QString refusalText(Refusal refusal);
