// The secured session's set-up steps with their inputs spelled out, so tests
// can point the trust list and the certificate files at temporary folders.
// secured_session.cpp calls it with the fixed values of the process.
#pragma once

#include <string>

#include "data/opcua/secured_session.h"

namespace velmora {

struct SecuredSessionInputs {
  std::string userName;
  std::string password;
  std::string configDir;  // holds pki/trusted and pki/rejected
  std::string certFile = "cert.pem";
  std::string keyFile = "key.pem";
};

// Discovers the endpoints at `endpointUrl`, selects the SignAndEncrypt
// endpoint (Basic256Sha256, else Aes256_Sha256_RsaPss, else
// Aes128_Sha256_RsaOaep), checks the server certificate against the trust list,
// makes and loads the client certificate and key, and returns the settings.
// An error is a failure that ends the start: the endpoints cannot be read,
// "Failed to find suitable endpoint", an untrusted server certificate, or
// the certificate or key cannot be made or written.
Result<SecuredSettings> prepareSecuredSettings(const std::string& endpointUrl, const SecuredSessionInputs& inputs);

}  // namespace velmora
