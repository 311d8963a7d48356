// Reading whole files that the gateway is given (configuration files,
// certificates, keys): only regular files, and only up to a size bound, so a
// link to /dev/zero or a named pipe cannot make a start read forever or hang.
#pragma once

#include <cstddef>
#include <string>

#include "utils/error.h"

namespace velmora {

// 16 MiB: far above any configuration file or certificate.
inline constexpr size_t kMaxReadFileBytes = 16 * 1024 * 1024;

// The whole content of `path`, following symbolic links. Refused with an error
// naming the path and the reason:
//   "open <path>: <system reason>"                     cannot be examined or opened
//   "read <path>: Is a directory"                      a directory
//   "open <path>: not a regular file but a named pipe" (a character device, ...)
//   "open <path>: <n> bytes, more than the <max> bytes allowed"
//   "read <path>: <system reason>"                     reading failed
// `opened` (when given) is set when the file could be opened, so callers can
// tell a file that is not there or not allowed from one whose reading failed;
// a directory counts as opened (its reading fails), a refused kind of file or
// size as not opened. Nothing but a regular file is ever opened.
Result<std::string> readRegularFile(const std::string& path, bool* opened = nullptr,
                                    size_t maxBytes = kMaxReadFileBytes);

}  // namespace velmora
