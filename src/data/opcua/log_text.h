// Text forms of node-ID lists and node classes for the OPC UA access's log lines
// (values take the default text form of data/opcua/value_text.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// "[a b c]"
template <class Texts>
std::string listText(const Texts& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ' ';
    out += item;
    first = false;
  }
  return out + "]";
}

// "NodeClassObject", ...; "NodeClass(<n>)" for values outside the standard's.
std::string nodeClassName(uint32_t nodeClass);

}  // namespace velmora
