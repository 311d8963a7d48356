// RFC 3339 text of OPC UA DateTime values, in UTC.
#pragma once

#include <string>

#include "opcua/types.h"

namespace velmora {

// Appends `value` as "2025-03-01T12:00:05.25Z": UTC, a fraction of up to
// seven digits (the 100 ns ticks) with its trailing zeros dropped, none when
// it is zero. Values outside the range OPC UA defines (1601-01-01 to
// 9999-12-31T23:59:59Z) are written as the nearest end of that range.
void appendUtcDateTime(std::string& out, const opcua::DateTime& value);

}  // namespace velmora
