// What an OPC UA error means for the running activities, and the exit on
// errors that say a node or the whole connection is gone.
#pragma once

#include <string>

#include "utils/error.h"

namespace velmora {

// True when the error's text names one of the statuses that mark a node or
// the connection as unreachable (StatusBadNodeIDUnknown, StatusBadNodeIDInvalid,
// StatusBadNotConnected, StatusBadConnectionClosed, StatusBadSessionClosed,
// StatusBadTimeout), anywhere in the text, case-sensitively. No error: false.
bool isNodeUnreachableError(const Error& error);

// Logs the two exit lines and ends the process with status 1, after closing
// the OPC UA session (ExitProcess runs the registered exit work).
[[noreturn]] void exitOnNodeUnreachable(const std::string& context, const Error& error);

}  // namespace velmora
