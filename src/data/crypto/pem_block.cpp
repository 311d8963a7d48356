/*
 * Encodes a block as PEM text in two passes, first the whole base64 string and then its lines, and
 * wipes key bytes on request.
 */
#include "data/crypto/pem_block.h"

#include <openssl/crypto.h>

namespace velmora {

std::string encodePem(const PemBlock& block) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  // Four characters per started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8. Reserving
  // it all avoids reallocations, which would leave uncleansed copies behind.
  base64.reserve((block.bytes.size() + 2) / 3 * 4);
  const auto& in = block.bytes;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= in[i + 2];
    base64.push_back(kAlphabet[(n >> 18) & 63]);
    base64.push_back(kAlphabet[(n >> 12) & 63]);
    // Absent bytes become padding: the single byte 0x4D gives "TQ==".
    base64.push_back(i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=');
    base64.push_back(i + 2 < in.size() ? kAlphabet[n & 63] : '=');
  }
  std::string out = "-----BEGIN " + block.type + "-----\n";
  for (size_t i = 0; i < base64.size(); i += 64) {
    out.append(base64, i, 64);
    out.push_back('\n');
  }
  out += "-----END " + block.type + "-----\n";
  OPENSSL_cleanse(base64.data(), base64.size());
  return out;
}

void wipePemBlock(PemBlock& block) {
  if (!block.bytes.empty()) OPENSSL_cleanse(block.bytes.data(), block.bytes.size());
  block.bytes.clear();
}

}  // namespace velmora
