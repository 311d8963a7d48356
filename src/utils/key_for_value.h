// Reverse look-up in a name -> number mapping (the system mapping).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace velmora {

// The first name met whose number equals `value`, and whether one was found.
// When several names carry the number, which one comes back is not defined.
std::pair<std::string, bool> keyForValue(const std::map<std::string, int64_t>& mapping, int64_t value);

}  // namespace velmora
