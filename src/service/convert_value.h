// The conversion of read values by the configured data type name of an
// exported node, before they go into a value message.
#pragma once

#include "configs/service_config.h"
#include "opcua/types.h"
#include "utils/json/json_value.h"

namespace velmora {

// Converts `value` by `node.Datatype` ("Int", "Bool", "Float", "String",
// "DateTime", "ByteString"; any other name selects the fallback rule) and by
// the OPC UA type that was read. Never fails: a value that its rule does not
// cover passes unchanged. An empty Variant stands for no value.
JsonValue convertValue(const OpcuaNode& node, const opcua::Variant& value);
// The same into `slot`, reusing the memory `slot` holds where the value
// passes unchanged (the members of a group's message, cycle after cycle).
void convertValueInto(JsonValue& slot, const OpcuaNode& node, const opcua::Variant& value);

}  // namespace velmora
