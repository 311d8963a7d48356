// The secured session's settings: endpoint discovery and selection, the
// server certificate's trust check, the client certificate made at start and
// the user-name identity. NewOpcuaClient calls prepareSecuredSettings when
// opcua_tls_enabled is on and applies the result to the client's config.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/client.h"
#include "opcua/services.h"
#include "utils/error.h"

namespace velmora {

struct SecuredSettings {
  std::string securityPolicyUri = opcua::kSecurityPolicyBasic256Sha256Uri;  // the chosen endpoint's
  opcua::MessageSecurityMode securityMode = opcua::MessageSecurityMode::SignAndEncrypt;
  std::vector<uint8_t> clientCertificate;  // DER; empty when the pair could not be loaded
  std::string clientPrivateKeyPem;         // PEM; empty when the pair could not be loaded
  std::vector<uint8_t> serverCertificate;  // DER of the chosen endpoint
  opcua::Identity identity;                // user name, password, token policy of the endpoint
  std::string applicationUri;              // the certificate's first URI; empty: the client's default
};

// Runs the secured path for `endpointUrl` (opc.tcp://host:port) with the
// user-name identity `userName`/`password`. An error is what ends the start
// (at fatal level); settings are usable, possibly without certificate and
// key (after "Failed to load certificate: %s").
Result<SecuredSettings> prepareSecuredSettings(const std::string& endpointUrl, const std::string& userName,
                                               const std::string& password);

// Copies the settings into the client's config.
inline void applySecuredSettings(const SecuredSettings& s, opcua::ClientConfig& config) {
  config.securityPolicyUri = s.securityPolicyUri;
  config.securityMode = s.securityMode;
  config.clientCertificate = s.clientCertificate;
  config.clientPrivateKeyPem = s.clientPrivateKeyPem;
  config.serverCertificate = s.serverCertificate;
  config.identity = s.identity;
  if (!s.applicationUri.empty()) config.applicationUri = s.applicationUri;
}

}  // namespace velmora
