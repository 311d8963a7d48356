// Text forms of points in time: OPC UA DateTimes and the messages' timestamps.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "opcua/types.h"

namespace velmora {

// RFC 3339 with whole seconds in the local zone: 2025-03-01T13:00:05+01:00,
// or ...Z when the local offset is zero. The timestamp of every message.
std::string localRfc3339(std::chrono::system_clock::time_point time);
void appendLocalRfc3339(std::string& out, std::chrono::system_clock::time_point time);

// Both forms of an OPC UA DateTime keep to its range: a time before 1601 is
// 1601-01-01T00:00:00Z, one after 9999 is 9999-12-31T23:59:59Z.

// RFC 3339 in UTC with whole seconds, the fraction dropped: 2025-03-01T12:00:05Z.
std::string utcRfc3339(const opcua::DateTime& time);
void appendUtcRfc3339(std::string& out, const opcua::DateTime& time);

// The default text form of a point in time: 2025-03-01 12:00:05.25 +0000 UTC
// (the fraction, up to nine digits, only when it is not zero).
std::string dateTimeText(const opcua::DateTime& time);

// A text that parses as RFC 3339 (date, T, time, an optional fraction, then
// Z or +hh:mm / -hh:mm) written again with whole seconds in the offset it
// carried (Z for a zero offset); nothing when the text does not parse.
std::optional<std::string> reformatRfc3339(std::string_view text);

}  // namespace velmora
