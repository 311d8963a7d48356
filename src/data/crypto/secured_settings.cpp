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

Result<SecuredSettings> PrepareSecuredSettings(const std::string& endpointUrl, const SecuredSessionInputs& inputs) {
  auto endpoints = opcua::getEndpoints(endpointUrl);
  if (!endpoints) return endpoints.error();

  auto endpoint = SelectSecuredEndpoint(*endpoints);
  if (!endpoint) return Error("Failed to find suitable endpoint");

  if (Error untrusted = TrustList(inputs.configDir).Check(endpoint->serverCertificate)) return untrusted;

  Log().Infof("*%s%s", endpoint->securityPolicyUri.c_str(),
              std::string(opcua::messageSecurityModeName(endpoint->securityMode)).c_str());

  SecuredSettings settings;
  settings.securityPolicyUri = endpoint->securityPolicyUri;
  settings.securityMode = endpoint->securityMode;
  settings.serverCertificate = endpoint->serverCertificate;
  settings.identity.kind = opcua::Identity::Kind::UserName;
  settings.identity.userName = inputs.userName;
  settings.identity.password = inputs.password;
  if (const auto* token = FirstUserNameTokenPolicy(*endpoint)) {
    settings.identity.policyId = token->policyId;
    settings.identity.tokenSecurityPolicyUri = token->securityPolicyUri;
  }

  if (Error failed = generate_cert(ApplicationURI(), kClientKeyBits, inputs.certFile, inputs.keyFile)) return failed;

  Log().Infof("Loading cert/key from %s/%s", inputs.certFile.c_str(), inputs.keyFile.c_str());
  auto pair = LoadX509KeyPair(inputs.certFile, inputs.keyFile);
  if (!pair) {
    Log().Infof("Failed to load certificate: %s", pair.error().message().c_str());
    return settings;
  }
  settings.clientCertificate = std::move(pair->CertificateDer);
  settings.clientPrivateKeyPem = std::move(pair->PrivateKeyPem);
  settings.applicationUri = pair->ApplicationURI;
  return settings;
}

}  // namespace velmora
