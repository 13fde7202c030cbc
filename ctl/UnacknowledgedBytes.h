#pragma once

#include <QtGlobal>
#include <optional>

// Whether this system can tell how many sent bytes the peer has not acknowledged (Linux: ioctl SIOCOUTQ).
#ifdef Q_OS_LINUX
inline constexpr bool systemCountsUnacknowledgedBytes = true;
#else
inline constexpr bool systemCountsUnacknowledgedBytes = false;
#endif

// The bytes a TCP socket has handed to the network that the peer has not acknowledged yet; nothing when the system
// cannot tell or the socket is gone.
std::optional<qint64> unacknowledgedBytes(qintptr socketDescriptor);
