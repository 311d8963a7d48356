// Whole-file reads for the certificate files.
#pragma once

#include <string>

#include "utils/error.h"

namespace velmora::crypto {

// The file's bytes; errors read "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace velmora::crypto
