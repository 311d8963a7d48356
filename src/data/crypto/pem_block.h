// PEM blocks: a type and DER bytes, written as base64 between BEGIN/END lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct PemBlock {
  std::string Type;            // "CERTIFICATE", "RSA PRIVATE KEY"
  std::vector<uint8_t> Bytes;  // DER
};

// "-----BEGIN <Type>-----\n", the base64 of Bytes in lines of 64, "-----END <Type>-----\n".
std::string EncodePem(const PemBlock& block);

// Overwrites the bytes (for blocks that hold key material).
void WipePemBlock(PemBlock& block);

}  // namespace velmora
