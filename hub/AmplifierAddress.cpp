/*
 * Formats a configured amplifier's host and port the way the log shows them.
 */
#include "AmplifierAddress.h"

#include "Socket.h"

QString endpointOf(const AmplifierAddress& address) {
    return endpointText(address.host, address.port);
}
