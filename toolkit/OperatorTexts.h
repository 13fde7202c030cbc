#pragma once

#include <QLatin1StringView>

// Every caption and message the program shows the operator. Label captions are also state: code reads them back and
// compares them exactly, so writer and reader take the text from here and never spell it themselves.

namespace caption {

// Label3, the link state.
// Two captions differ only in the case of one letter, and code tells them apart: "Not Connected" is the link down
// (at start, after the link was lost, after the reply timeout), "Not connected" a connect that did not come up.
inline constexpr QLatin1StringView linkDown{"Not Connected"};
inline constexpr QLatin1StringView connectFailed{"Not connected"};
inline constexpr QLatin1StringView connecting{"Connecting"};
inline constexpr QLatin1StringView connected{"Connected"}; // the only caption that lets "Load Remote Settings" run
inline constexpr QLatin1StringView sendingData{"Sending Data"};
inline constexpr QLatin1StringView notConnectedToHost{"Not connected to host"};

// Label1, the update state. "Update imported ok" is the only record that an import completed; the transfer sends
// only while the caption reads exactly that.
inline constexpr QLatin1StringView updateStatus{"Status"};
inline constexpr QLatin1StringView updateImported{"Update imported ok"};
inline constexpr QLatin1StringView importFailed{"Import failed"};

} // namespace caption

namespace message {

// The link. CR LF starts a new line in a message box.
inline constexpr QLatin1StringView pleaseConnect{"Please Connect"};
inline constexpr QLatin1StringView pleaseConnectFirst{"    Please Connect First"}; // four blanks before "Please"
inline constexpr QLatin1StringView lostConnection{"Lost connection to Remote\r\nPlease Re-connect"};
inline constexpr QLatin1StringView noHost{"Please enter the amplifier's IP address or host name"};
inline constexpr QLatin1StringView badPort{"Port must be a whole number from 1 to 65535"};

// The update.
inline constexpr QLatin1StringView noSuchFile{"No such Name"};
inline constexpr QLatin1StringView notAnUpdate{"Not a valid Kavri update"};
inline constexpr QLatin1StringView fileNotGood{"Oh dear, file not good"};
// Followed by the checksum the failing line should have carried; a lone CR starts the second line.
inline constexpr QLatin1StringView checksumError{"  File checksum error\rPlease download again"};
inline constexpr QLatin1StringView importFirst{"Please import file first"};
inline constexpr QLatin1StringView unsendableLine{"Line %1 of the update file cannot be sent"};
// The progress window of a delivery that takes a while: bytes the amplifier has acknowledged, of all handed over.
inline constexpr QLatin1StringView deliveryProgress{"Sending the update: %1 of %2 bytes delivered"};

} // namespace message

namespace reason {

// Why the link is down, as Label3's tooltip and on standard error; the captions themselves stay as they are.
inline constexpr QLatin1StringView refused{"connection refused by %1"}; // host:port
inline constexpr QLatin1StringView hostNotFound{"host name %1 not found"};
inline constexpr QLatin1StringView amplifierClosed{"the amplifier closed the connection"};
inline constexpr QLatin1StringView cannotReach{"cannot reach %1: %2"};            // host:port, the system's words
inline constexpr QLatin1StringView noAnswerFrom{"no answer from %1 within %2 s"}; // host:port, the connect wait
inline constexpr QLatin1StringView unanswered{"no answer to \"%1\" within %2 s"}; // the command, the reply timeout
inline constexpr QLatin1StringView updateStalled{"the update made no progress for %1 s"}; // the stall limit

} // namespace reason
