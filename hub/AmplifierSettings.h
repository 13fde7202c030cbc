#pragma once

#include "AmplifierState.h"

#include <QByteArray>

// One amplifier's settings as last confirmed: the settings reply as the amplifier sent it (32 characters, the
// answer to "dump") and the values it carries. Two replies that differ only in characters that carry no setting
// hold the same settings.
struct AmplifierSettings {
    QByteArray reply;
    AmplifierState state;
};
