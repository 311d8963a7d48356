// The few OPC UA status codes the gateway's OPC UA access names itself.
#pragma once

#include <cstdint>

#include "opcua/error.h"

namespace velmora {

inline constexpr uint32_t kStatusBad = 0x80000000u;
inline constexpr uint32_t kStatusBadServerNotConnected = 0x800D0000u;

// What every operation of the session-less (test-mode) client returns.
inline opcua::Error notConnectedError() { return opcua::Error::fromStatus(kStatusBadServerNotConnected); }

}  // namespace velmora
