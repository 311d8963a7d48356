// The JSON text of the gateway's MQTT messages: compact, members in byte
// order of their keys, the HTML-safe string escapes and ECMAScript number
// text. A value that JSON cannot hold (a NaN or infinite double) is written
// as null, so the rest of the message is still published.
#pragma once

#include <string>

#include "opcua/types.h"
#include "utils/json/json_value.h"

namespace velmora {

// The compact JSON text of `message`, without a trailing newline.
std::string writeJson(const JsonObject& message);
// The same, appended to `out`.
void appendJsonObject(std::string& out, const JsonObject& message);

// Appends the JSON text of one value to `out`.
void appendJsonValue(std::string& out, const JsonValue& value);

// Appends the JSON text of an OPC UA value by its built-in type: integers,
// Float at single width, text forms of the structured types, ByteString and
// Byte arrays as base64, other arrays as JSON arrays.
void appendJsonVariant(std::string& out, const opcua::Variant& value);

}  // namespace velmora
