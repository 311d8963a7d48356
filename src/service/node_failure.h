// What an OPC UA error means for the running activities, and the stop on
// errors that say a node or the whole connection is gone.
#pragma once

#include <string>

#include "utils/error.h"
#include "utils/stop_signals.h"

namespace velmora {

// True when the error's OPC UA status code (its own or that of the error it
// wraps) marks a node or the connection as unreachable: BadNodeIdUnknown,
// BadNodeIdInvalid, BadNotConnected, BadConnectionClosed, BadSessionClosed or
// BadTimeout. Decided by the code alone, never by the text. No error: false.
bool isNodeUnreachableError(const Error& error);

// The stop for an unreachable node: status 1 after the error lines
// "Critical error in <context>: <error>" and "NodeID unreachable - exiting program".
StopRequest nodeUnreachableStop(const std::string& context, const Error& error);

// Hands nodeUnreachableStop to the process's stop place (RequestStop), which
// ends the process after closing the OPC UA session.
void exitOnNodeUnreachable(const std::string& context, const Error& error);

}  // namespace velmora
