#pragma once

#include "DeviceCommand.h"
#include "OscMessage.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What one OSC message asks of the hub, read against the amplifiers it serves.
struct OscRequest {
    enum class Kind {
        Change,      // settings for the core to queue, one per channel named
        Get,         // the amplifier's settings and link, to the sender
        Link,        // the amplifier's link, to the sender
        Retry,       // "Retry now": an amplifier that is down tries again at once
        Links,       // the amplifier's channel links, to set
        Name,        // a channel's name, to set
        Subscribe,   // feedback for a while, to the sender or to its reply port
        Reply,       // the sender's answers (refusals, notapplied) go to its reply port for a while
        SceneRecall, // the scene named, recalled (phantom power only as the rules and the scene's own flag allow)
        SceneSave,   // the rack's confirmed settings saved as the scene named
        Refused,     // nothing for the amplifier; the reason goes to the sender as /ostrel/error
    };

    Kind kind = Kind::Refused;
    int amplifier = -1;               // the index into the amplifier names, for Change, Get, Link and Retry
    QList<SettingCommand> changes;    // for Change, in channel order; for a step, each value is the step
    bool step = false;                // for Change: a step from what each channel will hold
    QList<QList<int>> links;          // for Links: groups of channels (which groups may be is the core's rule)
    int channel = 0;                  // for Name: 1 to 4
    QString name;                     // for Name: the name ("" clears it; which names may be is the core's rule);
                                      // for SceneRecall and SceneSave: the scene's
    std::optional<quint16> replyPort; // for Subscribe, when the sender gave one; for Reply
    QString reason;                   // for Refused, readable by the person who mapped the control
};

// What the translation needs to know of the hub: the amplifiers' names in order (amplifier k is also number k; one
// removed from the configuration keeps its place with an empty name and is found by neither) and whether phantom
// power may be switched over OSC.
struct OscRules {
    QStringList amplifierNames;
    bool allowPhantom = false;
};

// Reads /ostrel/AMP/CH/ROW (and .../gain/norm, .../limit/norm), /ostrel/AMP/get, /ostrel/AMP/link, /ostrel/AMP/retry
// /ostrel/AMP/links, /ostrel/subscribe and /ostrel/reply (one int port). AMP is an amplifier's name or, when no
// amplifier has that name, its number; CH is 1 to 4 or
// "*" for all four. A ROW takes exactly one value: an int, a float (rounded), for a switch also true/false or the
// strings "on"/"off"; a norm takes 0.0 to 1.0 over the whole range of the level; .../gain/step and .../limit/step take
// a step (int, or float rounded) of at most the level's top either way, not 0. Anything else, a value out of range,
// and phantom power unless the rules allow it are refused with the reason, and nothing is asked of the amplifier.
// /ostrel/subscribe takes an optional int reply port (1 to 65535); other arguments there and on get, link and retry are
// ignored, since a button sends a value when pressed and another when released. /ostrel/AMP/links takes one string:
// groups of channels as ranges, "1-2,3-4" or "1-4", or "all" or "none". /ostrel/AMP/CH/name takes one string, the
// channel's name ("" clears it), for one channel 1 to 4. /ostrel/scene/recall and /ostrel/scene/save take one string,
// the scene's name.
OscRequest translateOscMessage(const OscMessage& message, const OscRules& rules);

// The links as /ostrel/AMP/links takes them and tells them: "1-2,3-4", "all" for all four, "none".
QString oscLinksText(const QList<QList<int>>& links);
