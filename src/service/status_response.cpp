/*
 * Polls a request-status node until it shows a final answer code, and sorts such codes into
 * metrics outcomes; code and error travel as a pair, so a caller can tell a failed read from a
 * wait that ran out.
 */
#include "service/status_response.h"

#include <chrono>

#include "opcua/types.h"

namespace velmora {

std::pair<uint16_t, Error> listenStatusResponse(NodeAccess& nodes, Clock& clock, const std::string& nodeId) {
  constexpr int kReads = 2;
  uint16_t code = 0;
  for (int read = 0; read < kReads; ++read) {
    Result<opcua::Variant> value = nodes.readValue(nodeId);
    if (!value) return {kAnswerReadFailed, value.error()};
    const uint16_t* answer = value->get<uint16_t>();
    if (answer == nullptr) {
      const std::string held = value->isEmpty() ? std::string("no value")
                               : value->isArray()
                                   ? "an array of " + std::string(opcua::builtinTypeName(value->type()))
                                   : "a value of type " + std::string(opcua::builtinTypeName(value->type()));
      return {kAnswerReadFailed, Error("request-status node holds " + held + ", not a UInt16")};
    }
    code = *answer;
    // Codes up to 20 count as still pending: reads of 10 and then 30 return 30 after one pause,
    // while 10 and then 20 leave the loop and return 20 with the no-response error.
    if (code > kLastPendingCode) return {code, Error()};
    clock.sleepFor(std::chrono::seconds(1));
  }
  return {code, Error(kNoResponseError)};
}

metrics::HandshakeOutcome handshakeOutcome(uint16_t answer) {
  switch (answer) {
    case kAnswerAccepted: return metrics::HandshakeOutcome::Accepted;
    case kAnswerRejected: return metrics::HandshakeOutcome::Rejected;
    case kAnswerReadFailed: return metrics::HandshakeOutcome::Failed;
    // Pending codes left over from a timeout land here, and so does an unlisted final code such as
    // 50.
    default: return metrics::HandshakeOutcome::NoAnswer;
  }
}

}  // namespace velmora
