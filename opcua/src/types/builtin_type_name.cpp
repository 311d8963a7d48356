/*
 * Looks up a built-in type's name in a table indexed by the enum's numeric value, so the table's
 * order must follow that numbering; a value past its end gives "Unknown".
 */
#include "opcua/types.h"

namespace opcua {

std::string_view builtinTypeName(BuiltinType type) {
  static constexpr std::string_view kNames[] = {
      "Null",          "Boolean",         "SByte",      "Byte",    "Int16",          "UInt16",     "Int32",
      "UInt32",        "Int64",           "UInt64",     "Float",   "Double",         "String",     "DateTime",
      "Guid",          "ByteString",      "XmlElement", "NodeId",  "ExpandedNodeId", "StatusCode", "QualifiedName",
      "LocalizedText", "ExtensionObject", "DataValue",  "Variant", "DiagnosticInfo"};
  auto index = static_cast<size_t>(type);
  return index < std::size(kNames) ? kNames[index] : std::string_view("Unknown");
}

}  // namespace opcua
