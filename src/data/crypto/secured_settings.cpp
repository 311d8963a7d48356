/*
 * Runs the set-up of a secured session, each step feeding the next. The server certificate is
 * checked before the credentials enter the settings and before a client key is made. Failed steps
 * end the set-up with an error, except the final reload of the client pair.
 */
#include "data/crypto/secured_settings.h"

#include "data/crypto/endpoint_selection.h"
#include "data/crypto/generate_cert.h"
#include "data/crypto/key_pair.h"
#include "data/crypto/trust_list.h"
#include "utils/logger/log.h"

namespace velmora {

namespace {
constexpr int kClientKeyBits = 2048;
}  // namespace

Result<SecuredSettings> prepareSecuredSettings(const std::string& endpointUrl, const SecuredSessionInputs& inputs) {
  auto endpoints = opcua::getEndpoints(endpointUrl);
  if (!endpoints) return endpoints.error();

  auto endpoint = selectSecuredEndpoint(*endpoints);
  if (!endpoint) return Error("Failed to find suitable endpoint");

  if (Error untrusted = TrustList(inputs.configDir).check(endpoint->serverCertificate)) return untrusted;

  log().infof("*%s%s", endpoint->securityPolicyUri.c_str(),
              std::string(opcua::messageSecurityModeName(endpoint->securityMode)).c_str());

  SecuredSettings settings;
  settings.securityPolicyUri = endpoint->securityPolicyUri;
  settings.securityMode = endpoint->securityMode;
  settings.serverCertificate = endpoint->serverCertificate;
  settings.identity.kind = opcua::Identity::Kind::UserName;
  settings.identity.userName = inputs.userName;
  settings.identity.password = inputs.password;
  // Without a user-name token policy both fields keep their defaults.
  if (const auto* token = firstUserNameTokenPolicy(*endpoint)) {
    settings.identity.policyId = token->policyId;
    settings.identity.tokenSecurityPolicyUri = token->securityPolicyUri;
  }

  // The application URI serves as the host list, so it becomes a URI name in the certificate, and
  // loadX509KeyPair reads it back from there.
  if (Error failed = generateCert(applicationUri(), kClientKeyBits, inputs.certFile, inputs.keyFile)) return failed;

  log().infof("Loading cert/key from %s/%s", inputs.certFile.c_str(), inputs.keyFile.c_str());
  auto pair = loadX509KeyPair(inputs.certFile, inputs.keyFile);
  // A failed load is logged but is no error: the settings go back with the client certificate, key
  // and application URI left at their defaults.
  if (!pair) {
    log().infof("Failed to load certificate: %s", pair.error().message().c_str());
    return settings;
  }
  settings.clientCertificate = std::move(pair->certificateDer);
  settings.clientPrivateKeyPem = std::move(pair->privateKeyPem);
  settings.applicationUri = pair->applicationUri;
  return settings;
}

}  // namespace velmora
