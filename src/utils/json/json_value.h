// The values of the gateway's JSON messages (value and status messages).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "opcua/types.h"

namespace velmora {

// An OPC UA value passed unchanged, held on the heap: a Variant is several
// times the size of the other kinds of value, and a message object may have
// thousands of members, most of them converted numbers.
class HeldVariant {
 public:
  HeldVariant(const opcua::Variant& value)  // NOLINT(google-explicit-constructor): taken like the other kinds
      : value_(std::make_unique<opcua::Variant>(value)) {}
  HeldVariant(opcua::Variant&& value)  // NOLINT(google-explicit-constructor)
      : value_(std::make_unique<opcua::Variant>(std::move(value))) {}
  HeldVariant(const HeldVariant& other) : HeldVariant(other.get()) {}
  HeldVariant(HeldVariant&& other) noexcept = default;
  HeldVariant& operator=(const HeldVariant& other) {
    if (this != &other) set(other.get());
    return *this;
  }
  HeldVariant& operator=(HeldVariant&& other) noexcept = default;
  ~HeldVariant() = default;

  // The value; empty once moved from.
  const opcua::Variant& get() const { return value_ ? *value_ : empty(); }
  // Replaces the value in place: a text or byte string keeps its memory.
  void set(const opcua::Variant& value) {
    if (value_) {
      *value_ = value;
    } else {
      value_ = std::make_unique<opcua::Variant>(value);
    }
  }
  bool operator==(const HeldVariant& other) const { return get() == other.get(); }

 private:
  static const opcua::Variant& empty() {
    static const opcua::Variant kEmpty;
    return kEmpty;
  }
  std::unique_ptr<opcua::Variant> value_;
};

// none (null), integer, double, Boolean, text, or an OPC UA value passed
// unchanged (written by its OPC UA type).
using JsonValue = std::variant<std::monostate, int64_t, double, bool, std::string, HeldVariant>;

// A message object. std::map keeps the members in byte order of their keys.
using JsonObject = std::map<std::string, JsonValue>;

}  // namespace velmora
