/*
 * Builds the current DateTime from the system clock's nanoseconds since its epoch.
 */
#include <chrono>

#include "opcua/types.h"

namespace opcua {

DateTime DateTime::now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return fromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace opcua
