/*
 * Sorts errors by OPC UA status code and turns an unreachable node into a stop request.
 * exitOnNodeUnreachable does not test the error itself, so callers ask isNodeUnreachableError
 * first.
 */
#include "service/node_failure.h"

#include <cstdint>

#include "opcua/status_codes.h"

namespace velmora {

bool isNodeUnreachableError(const Error& error) {
  if (!error) return false;
  static constexpr uint32_t kUnreachable[] = {opcua::status::BadNodeIdUnknown, opcua::status::BadNodeIdInvalid,
                                              opcua::status::BadNotConnected,  opcua::status::BadConnectionClosed,
                                              opcua::status::BadSessionClosed, opcua::status::BadTimeout};
  // The low 16 bits are info bits; the code is in the high ones.
  const uint32_t code = error.status() & 0xFFFF0000u;
  for (uint32_t unreachable : kUnreachable) {
    if (code == unreachable) return true;
  }
  return false;
}

StopRequest nodeUnreachableStop(const std::string& context, const Error& error) {
  return {1,
          logger::Level::Error,
          {"Critical error in " + context + ": " + error.message(), "NodeID unreachable - exiting program"}};
}

void exitOnNodeUnreachable(const std::string& context, const Error& error) {
  requestStop(nodeUnreachableStop(context, error));
}

}  // namespace velmora
