// The conversion of read values by the configured data type name of an
// exported node, before they go into a value message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "configs/service_config.h"
#include "opcua/types.h"
#include "utils/json/json_value.h"

namespace velmora {

// The rule a configured data type name selects.
enum class ConvertRule : uint8_t { Int, Bool, Float, String, DateTime, ByteString, Fallback };

// "Int", "Bool", "Float", "String", "DateTime", "ByteString"; any other name
// selects the fallback rule.
ConvertRule convertRuleOf(std::string_view datatype);

// Converts `value` by its rule and by the OPC UA type that was read. Never
// fails: a value that its rule does not cover passes unchanged. An empty
// Variant stands for no value.
JsonValue convertValue(ConvertRule rule, const opcua::Variant& value);
JsonValue convertValue(const OpcuaNode& node, const opcua::Variant& value);

// Appends the JSON text of the converted value to `out`: the same text as
// appendJsonValue(out, convertValue(rule, value)), without building the value.
void appendConvertedJson(std::string& out, ConvertRule rule, const opcua::Variant& value);

}  // namespace velmora
