// Base64 text (standard alphabet, padded with "=").
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmora {

void appendBase64(std::string& out, std::span<const uint8_t> bytes);
std::string base64Encode(std::span<const uint8_t> bytes);

}  // namespace velmora
