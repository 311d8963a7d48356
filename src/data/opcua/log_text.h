// Text forms of OPC UA values for the OPC UA access's log lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/types.h"

namespace velmora {

// A value's ordinary text: numbers in decimal, text as is, arrays as their
// elements in square brackets separated by blanks, an empty value as "<nil>".
std::string VariantText(const opcua::Variant& value);

// "[a b c]"
std::string ListText(const std::vector<std::string>& items);

// "NodeClassObject", ...; "NodeClass(<n>)" for values outside the standard's.
std::string NodeClassName(uint32_t nodeClass);

}  // namespace velmora
