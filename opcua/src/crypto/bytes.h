// Byte buffers as the crypto functions take and give them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace opcua::crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

}  // namespace opcua::crypto
