// The wait for the control system's answer in the request-status node of a
// status or command exchange.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "data/opcua/node_access.h"
#include "metrics/metrics.h"
#include "service/clock.h"
#include "utils/error.h"

namespace velmora {

// Answer codes of a request-status node.
inline constexpr uint16_t kRequestIdle = 0;
inline constexpr uint16_t kRequestRaised = 10;
inline constexpr uint16_t kLastPendingCode = 20;
inline constexpr uint16_t kAnswerAccepted = 30;
inline constexpr uint16_t kAnswerRejected = 40;
inline constexpr uint16_t kAnswerReadFailed = 9999;  // never read from the node

inline constexpr const char* kNoResponseError = "controlsystem did not respond in time";

// Reads the request-status node at most twice, one second apart, and returns
// the first code above 20. A failed read, or a value that is not a UInt16,
// returns 9999 and the error at once. Without an answer it returns the second
// code read, one second after that read, with "controlsystem did not respond
// in time".
std::pair<uint16_t, Error> listenStatusResponse(NodeAccess& nodes, Clock& clock, const std::string& nodeId);

// What an answer code of listenStatusResponse counts as in the metrics.
metrics::HandshakeOutcome handshakeOutcome(uint16_t answer);

}  // namespace velmora
