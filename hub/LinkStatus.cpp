/*
 * Gives each link state its lowercase name, and an empty string for a value outside the enum.
 */
#include "LinkStatus.h"

QString linkStateName(LinkState state) {
    switch (state) {
    case LinkState::Connecting:
        return QStringLiteral("connecting");
    case LinkState::Up:
        return QStringLiteral("up");
    case LinkState::Updating:
        return QStringLiteral("updating");
    case LinkState::Down:
        return QStringLiteral("down");
    }
    return {};
}
