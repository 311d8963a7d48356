// Status errors with a detail, and the few status codes the channel and the
// session report that the shared list does not name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "opcua/error.h"
#include "opcua/status_codes.h"

namespace opcua {

namespace status {
inline constexpr uint32_t BadSecurityModeRejected = 0x80540000;
inline constexpr uint32_t BadSecurityPolicyRejected = 0x80550000;
inline constexpr uint32_t BadApplicationSignatureInvalid = 0x80580000;
inline constexpr uint32_t BadTcpNotEnoughResources = 0x80810000;
}  // namespace status

// The status's standard error text followed by ": " and `detail`, so the
// status name stays in the text and the detail says what went wrong.
inline Error statusError(uint32_t code, std::string_view detail) {
  return Error(Error::fromStatus(code).message() + ": " + std::string(detail), code);
}

}  // namespace opcua
