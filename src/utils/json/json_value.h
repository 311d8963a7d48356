// The values of the gateway's JSON messages (value and status messages).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "opcua/types.h"

namespace velmora {

// none (null), integer, double, Boolean, text, or an OPC UA value passed
// unchanged (written by its OPC UA type).
using JsonValue = std::variant<std::monostate, int64_t, double, bool, std::string, opcua::Variant>;

// A message object. std::map keeps the members in byte order of their keys.
using JsonObject = std::map<std::string, JsonValue>;

}  // namespace velmora
