/*
 * Linear search by number; check the flag, since an empty name may be a key.
 */
#include "utils/key_for_value.h"

namespace velmora {

std::pair<std::string, bool> keyForValue(const std::map<std::string, int64_t>& mapping, int64_t value) {
  for (const auto& [name, number] : mapping) {
    if (number == value) return {name, true};
  }
  return {"", false};
}

}  // namespace velmora
