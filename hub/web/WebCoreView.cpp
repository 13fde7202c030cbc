/*
 * Turns the hub core's state into the views the web messages carry. Link states and request
 * outcomes are mapped onto their web counterparts, and one amplifier's view is gathered from its
 * address, link status, retry delay, settings, links and channel names. The rack and the list of
 * names are then built by walking the core's amplifiers by index.
 */
#include "WebCoreView.h"

WebLinkState webLinkState(LinkState state) {
    switch (state) {
    case LinkState::Connecting:
        return WebLinkState::Connecting;
    case LinkState::Up:
        return WebLinkState::Up;
    case LinkState::Updating:
        return WebLinkState::Updating;
    case LinkState::Down:
        return WebLinkState::Down;
    }
    // A value outside the four cases above is shown as down.
    return WebLinkState::Down;
}

WebOutcome webOutcome(Outcome outcome) {
    switch (outcome) {
    case Outcome::Confirmed:
        return WebOutcome::Confirmed;
    case Outcome::Refused:
        return WebOutcome::Refused;
    case Outcome::Unanswered:
        return WebOutcome::Unanswered;
    case Outcome::Superseded:
        return WebOutcome::Superseded;
    }
    // A value outside the four cases above is shown as refused.
    return WebOutcome::Refused;
}

std::optional<AmplifierState> settingsStateOf(const HubCore& core, int amplifier) {
    const std::optional<AmplifierSettings>& settings = core.settings(amplifier);
    if (!settings)
        return std::nullopt;
    // Empty until the core has read the amplifier's settings at least once.
    return settings->state;
}

AmplifierView amplifierOf(const HubCore& core, int amplifier) {
    const AmplifierAddress& address = core.address(amplifier);
    const LinkStatus& status = core.status(amplifier);
    AmplifierView view;
    view.name = address.name;
    view.address = endpointOf(address);
    view.link = webLinkState(status.state);
    view.reason = status.reason;
    view.reached = status.reached;
    view.retryInMs = core.retryInMs(amplifier);
    view.settings = settingsStateOf(core, amplifier);
    view.links = core.links(amplifier);
    // Channels are numbered from 1 up to channelCount inclusive, so names[0] holds channel 1.
    for (int channel = 1; channel <= AmplifierState::channelCount; ++channel)
        view.names << core.channelName(amplifier, channel);
    // Until the first read, the settings kept from before the hub started, marked as such.
    if (!view.settings && core.lastKnown(amplifier)) {
        view.settings = core.lastKnown(amplifier);
        view.lastKnown = true;
    }
    return view;
}

QList<AmplifierView> rackOf(const HubCore& core) {
    QList<AmplifierView> rack;
    // Removed amplifiers are left out, so a view's place in the rack need not equal its index in
    // the core.
    for (int amplifier = 0; amplifier < core.amplifierCount(); ++amplifier) {
        if (!core.removed(amplifier))
            rack << amplifierOf(core, amplifier);
    }
    return rack;
}

QStringList amplifierNamesOf(const HubCore& core) {
    QStringList names;
    for (int amplifier = 0; amplifier < core.amplifierCount(); ++amplifier)
        names << (core.removed(amplifier) ? QString() : core.address(amplifier).name);
    return names;
}
