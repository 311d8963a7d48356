// PEM blocks: a type and DER bytes, written as base64 between BEGIN/END lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct PemBlock {
  std::string type;            // "CERTIFICATE", "RSA PRIVATE KEY"
  std::vector<uint8_t> bytes;  // DER
};

// "-----BEGIN <Type>-----\n", the base64 of Bytes in lines of 64, "-----END <Type>-----\n".
std::string encodePem(const PemBlock& block);

// Overwrites the bytes (for blocks that hold key material).
void wipePemBlock(PemBlock& block);

}  // namespace velmora
