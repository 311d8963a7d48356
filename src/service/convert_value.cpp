/*
 * Turns a read OPC UA value into what a message carries, in two steps: the data type name selects
 * a rule, and the rule looks at the type that was actually read. Each rule answers with a
 * converted value or with nothing, and convertValue and appendConvertedJson both fall back to the
 * original Variant on nothing. The functions keep no state, so the result depends on the arguments
 * alone.
 */
#include "service/convert_value.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "data/opcua/time_text.h"
#include "data/opcua/value_text.h"
#include "utils/json/json_writer.h"

namespace velmora {
namespace {

using opcua::BuiltinType;

bool isScalarOf(const opcua::Variant& value, BuiltinType type) { return value.isScalar() && value.type() == type; }

// Int16, UInt16, Int32, UInt32, Int64 as the same number; UInt64 with the
// same 64 bits taken as signed.
std::optional<int64_t> integerOf(const opcua::Variant& value) {
  // Arrays stop here, so under the Int and Fallback rules an array of integers passes unchanged.
  if (!value.isScalar()) return std::nullopt;
  switch (value.type()) {
    case BuiltinType::Int16: return *value.get<int16_t>();
    case BuiltinType::UInt16: return *value.get<uint16_t>();
    case BuiltinType::Int32: return *value.get<int32_t>();
    case BuiltinType::UInt32: return *value.get<uint32_t>();
    case BuiltinType::Int64: return *value.get<int64_t>();
    // For example, 18446744073709551615 becomes -1, while values up to 9223372036854775807 stay
    // the same.
    case BuiltinType::UInt64: return static_cast<int64_t>(*value.get<uint64_t>());
    default: return std::nullopt;
  }
}

// Two decimal places, halves away from zero, in double precision.
double roundToCents(double value) { return std::round(value * 100) / 100; }

// Each rule gives the converted value, or nothing when `value` passes
// unchanged (the caller then copies it, into a reused slot where it can).
using Converted = std::optional<JsonValue>;

// Drops the fraction towards zero: a Double of 3.9 gives 3 and -3.9 gives -3. A Float scalar is
// not covered and passes unchanged.
Converted toInt(const opcua::Variant& value) {
  if (value.isEmpty()) return std::monostate{};
  if (auto integer = integerOf(value)) return *integer;
  if (isScalarOf(value, BuiltinType::Double)) {
    const double d = std::trunc(*value.get<double>());
    // Only doubles that name a signed 64-bit integer convert; NaN, the
    // infinities and those out of range give no value.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return std::monostate{};
    }
    // The upper bound is exclusive because the largest int64_t, 2^63 - 1, has no exact double: the
    // nearest one is 2^63, for which this cast would be undefined.
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// Never passes a value unchanged: whatever is neither a Boolean nor a Double scalar gives false,
// including an empty Variant and an Int32 of 1.
Converted toBool(const opcua::Variant& value) {
  if (isScalarOf(value, BuiltinType::Boolean)) return *value.get<bool>();
  if (isScalarOf(value, BuiltinType::Double)) return *value.get<double>() != 0;  // NaN is not zero
  return false;
}

Converted toFloat(const opcua::Variant& value) {
  if (value.isEmpty()) return std::monostate{};
  // The Float is widened before rounding, which removes its single-precision tail: 0.1f widens to
  // about 0.1000000015 and comes out as 0.1.
  if (isScalarOf(value, BuiltinType::Float)) return roundToCents(*value.get<float>());
  if (isScalarOf(value, BuiltinType::Double)) return roundToCents(*value.get<double>());
  return std::nullopt;
}

// Makes no check for an empty Variant, unlike most rules here: valueText decides what it becomes.
Converted toString(const opcua::Variant& value) { return valueText(value); }

Converted toDateTime(const opcua::Variant& value) {
  if (value.isEmpty()) return std::monostate{};
  if (isScalarOf(value, BuiltinType::String)) {
    const std::string& text = *value.get<std::string>();
    if (auto reformatted = reformatRfc3339(text)) return *reformatted;
    // Text that cannot be reformatted is kept as it was read rather than dropped.
    return text;
  }
  if (isScalarOf(value, BuiltinType::DateTime)) return utcRfc3339(*value.get<opcua::DateTime>());
  return std::nullopt;
}

// Two lowercase digits per byte, high half first: the bytes 10 and 255 give "0aff". A ByteString
// without bytes gives an empty string, not the "no value" of an empty Variant.
Converted toByteString(const opcua::Variant& value) {
  if (value.isEmpty()) return std::monostate{};
  if (isScalarOf(value, BuiltinType::ByteString)) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto& bytes = value.get<opcua::ByteString>()->data;
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
      hex.push_back(kDigits[byte >> 4]);
      hex.push_back(kDigits[byte & 0xf]);
    }
    return hex;
  }
  return std::nullopt;
}

// Widens a Float without rounding, so 0.1f shows as about 0.1000000015 here but as 0.1 under the
// Float rule. Double, Boolean and String scalars pass unchanged.
Converted fallback(const opcua::Variant& value) {
  if (value.isEmpty()) return std::monostate{};
  if (auto integer = integerOf(value)) return *integer;
  if (isScalarOf(value, BuiltinType::Float)) return static_cast<double>(*value.get<float>());
  if (isScalarOf(value, BuiltinType::DateTime)) return utcRfc3339(*value.get<opcua::DateTime>());
  return std::nullopt;
}

Converted convertByRule(ConvertRule rule, const opcua::Variant& value) {
  switch (rule) {
    case ConvertRule::Int: return toInt(value);
    case ConvertRule::Bool: return toBool(value);
    case ConvertRule::Float: return toFloat(value);
    case ConvertRule::String: return toString(value);
    case ConvertRule::DateTime: return toDateTime(value);
    case ConvertRule::ByteString: return toByteString(value);
    case ConvertRule::Fallback: break;
  }
  return fallback(value);
}

}  // namespace

// The match is exact and case-sensitive: "int" selects the fallback rule.
ConvertRule convertRuleOf(std::string_view datatype) {
  if (datatype == "Int") return ConvertRule::Int;
  if (datatype == "Bool") return ConvertRule::Bool;
  if (datatype == "Float") return ConvertRule::Float;
  if (datatype == "String") return ConvertRule::String;
  if (datatype == "DateTime") return ConvertRule::DateTime;
  if (datatype == "ByteString") return ConvertRule::ByteString;
  return ConvertRule::Fallback;
}

JsonValue convertValue(ConvertRule rule, const opcua::Variant& value) {
  Converted converted = convertByRule(rule, value);
  // A set optional holding monostate means "no value" and is returned as such; only an unset one
  // means "unchanged".
  if (converted) return std::move(*converted);
  return value;
}

JsonValue convertValue(const OpcuaNode& node, const opcua::Variant& value) {
  return convertValue(convertRuleOf(node.datatype), value);
}

void appendConvertedJson(std::string& out, ConvertRule rule, const opcua::Variant& value) {
  // These two rules are the ones that turn a DateTime scalar into utcRfc3339 text, so this
  // shortcut must stay in step with toDateTime and fallback. Under Bool the same value gives
  // false, so the other rules take the general path.
  if ((rule == ConvertRule::Fallback || rule == ConvertRule::DateTime) && isScalarOf(value, BuiltinType::DateTime)) {
    // The text of a DateTime needs no escapes: written in place.
    out.push_back('"');
    appendUtcRfc3339(out, *value.get<opcua::DateTime>());
    out.push_back('"');
    return;
  }
  Converted converted = convertByRule(rule, value);
  if (converted) {
    appendJsonValue(out, *converted);
  } else {
    appendJsonVariant(out, value);
  }
}

}  // namespace velmora
