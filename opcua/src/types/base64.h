// Standard base64 (RFC 4648, with padding) for the "b=" form of node IDs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace opcua {

std::string base64Encode(std::span<const uint8_t> bytes);
// Strict: the alphabet "A-Za-z0-9+/", length a multiple of 4, "=" only as
// padding at the end. nullopt for anything else.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace opcua
