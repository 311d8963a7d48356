// The text of a failed system call on a path.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// "open <path>: <reason>", "read <path>: <reason>", ... (strerror of `code`).
std::string systemErrorText(std::string_view operation, const std::string& path, int code);

}  // namespace velmora
