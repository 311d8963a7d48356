// What an OPC UA error means for the running activities, and the exit on
// errors that say a node or the whole connection is gone.
#pragma once

#include <string>

#include "utils/error.h"

namespace velmora {

// True when the error's OPC UA status code (its own or that of the error it
// wraps) marks a node or the connection as unreachable: BadNodeIdUnknown,
// BadNodeIdInvalid, BadNotConnected, BadConnectionClosed, BadSessionClosed or
// BadTimeout. Decided by the code alone, never by the text. No error: false.
bool isNodeUnreachableError(const Error& error);

// Logs the two exit lines and ends the process with status 1, after closing
// the OPC UA session (ExitProcess runs the registered exit work).
[[noreturn]] void exitOnNodeUnreachable(const std::string& context, const Error& error);

}  // namespace velmora
