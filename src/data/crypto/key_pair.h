// Loading the client certificate and private key written by generate_cert.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/error.h"

namespace velmora {

struct ClientKeyPair {
  std::vector<uint8_t> certificateDer;  // the first certificate of the file
  std::string privateKeyPem;            // the RSA private key, as PEM
  std::string applicationUri;           // the certificate's first URI name; empty without one
};

// Reads the PEM certificate file and the PEM private key file. Fails when
// either cannot be read or parsed, or when the key does not belong to the
// certificate. Error texts never hold key material.
Result<ClientKeyPair> loadX509KeyPair(const std::string& certFile, const std::string& keyFile);

}  // namespace velmora
