/*
 * Builds one line, for ENOENT such as "open /tmp/a: No such file or directory".
 */
#include "utils/system_error.h"

#include <cstring>

namespace velmora {

std::string systemErrorText(std::string_view operation, const std::string& path, int code) {
  return std::string(operation) + " " + path + ": " + std::strerror(code);
}

}  // namespace velmora
