#pragma once

#include "PanelProbe.h"
#include "SimOptions.h"

// An emulator for a test: on a free loopback port, silent, starting from exampleSettings.
inline SimOptions loopbackEmulatorOptions() {
    SimOptions options;
    options.address = QHostAddress::LocalHost;
    options.port = 0;
    options.settings = exampleSettings;
    options.quiet = true;
    return options;
}
