// Short builders of OPC UA values and a readable form of message values.
#pragma once

#include <string>
#include <vector>

#include "data/opcua/value_text.h"
#include "opcua/types.h"
#include "utils/json/json_value.h"

namespace velmora::testing {

// The variant's type follows T, so integer callers spell it out: v<int16_t>(-7) and v<int32_t>(-7)
// are different values.
template <class T>
opcua::Variant v(T value) {
  return opcua::Variant::scalar(std::move(value));
}

// Wraps the pointer in a std::string first; otherwise T would be deduced as const char*.
inline opcua::Variant text(const char* text) { return v(std::string(text)); }

inline opcua::Variant bytes(std::vector<uint8_t> bytes) { return v(opcua::ByteString{std::move(bytes)}); }

// 2025-03-01T12:00:05Z plus `ticks` of 100 ns.
inline opcua::Variant date(int64_t ticks = 0) {
  // The LL suffix keeps the product in 64 bits. Ticks are added afterwards, so date(2'500'000) is
  // a quarter of a second past the base time.
  opcua::DateTime time = opcua::DateTime::fromUnixNanos(1740830405LL * 1'000'000'000);
  time.ticks += ticks;
  return v(time);
}

// A readable form for failure messages.
inline std::string show(const JsonValue& value) {
  struct {
    std::string operator()(std::monostate) const { return "none"; }
    std::string operator()(int64_t v) const { return "integer " + std::to_string(v); }
    // Gives the shortened text and the plain six-decimal form together, so a rounding difference
    // shows in the failure message.
    std::string operator()(double v) const { return "double " + floatText(v) + " (" + std::to_string(v) + ")"; }
    std::string operator()(bool v) const { return v ? "Boolean true" : "Boolean false"; }
    std::string operator()(const std::string& v) const { return "text \"" + v + "\""; }
    std::string operator()(const HeldVariant& held) const {
      const opcua::Variant& v = held.get();
      return "unchanged " + std::string(opcua::builtinTypeName(v.type())) + (v.isArray() ? "[] " : " ") + valueText(v);
    }
  } show;
  return std::visit(show, value);
}

}  // namespace velmora::testing
