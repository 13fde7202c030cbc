#pragma once

#include <QtGlobal>
#include <optional>

// The bytes a connected TCP socket has handed to the network that the peer has not acknowledged yet (Linux:
// ioctl SIOCOUTQ); nothing where the system cannot tell.
std::optional<qint64> unacknowledgedBytes(qintptr socketDescriptor);
