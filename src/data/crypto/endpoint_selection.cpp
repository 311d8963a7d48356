/*
 * Picks one endpoint from a server's offer by exact policy URI and mode, trying higher security
 * levels first. selectSecuredEndpoint asks selectEndpoint once per policy name, in list order, so
 * policy order outranks level: a Basic256Sha256 endpoint of level 1 beats an Aes256_Sha256_RsaPss
 * one of level 9.
 */
#include "data/crypto/endpoint_selection.h"

#include <algorithm>

namespace velmora {

std::string securityPolicyUri(const std::string& policyName) {
  return "http://opcfoundation.org/UA/SecurityPolicy#" + policyName;
}

Result<opcua::EndpointDescription> selectEndpoint(const std::vector<opcua::EndpointDescription>& endpoints,
                                                  const std::string& policyName, opcua::MessageSecurityMode mode) {
  // Pointers are sorted so the caller's const list stays as it is.
  std::vector<const opcua::EndpointDescription*> sorted;
  for (const auto& e : endpoints) sorted.push_back(&e);
  // Stable, so equal levels keep the order of the offer: of levels 1, 3, 3 the first 3 is tried
  // first.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->securityLevel > b->securityLevel; });
  const std::string uri = securityPolicyUri(policyName);
  for (const auto* e : sorted) {
    if (e->securityPolicyUri == uri && e->securityMode == mode) return *e;
  }
  return Error("no endpoint with security policy " + uri + " and mode " +
               std::string(opcua::messageSecurityModeName(mode)));
}

const std::vector<std::string>& securedPolicyNames() {
  static const std::vector<std::string> names = {"Basic256Sha256", "Aes256_Sha256_RsaPss", "Aes128_Sha256_RsaOaep"};
  return names;
}

Result<opcua::EndpointDescription> selectSecuredEndpoint(const std::vector<opcua::EndpointDescription>& endpoints) {
  std::string tried;
  for (const auto& name : securedPolicyNames()) {
    auto endpoint = selectEndpoint(endpoints, name, opcua::MessageSecurityMode::SignAndEncrypt);
    if (endpoint) return endpoint;
    tried += (tried.empty() ? "" : ", ") + name;
  }
  return Error("no endpoint with mode MessageSecurityModeSignAndEncrypt and one of the security policies " + tried);
}

// The result points into `endpoint`, so it must not outlive that description or a change to its
// token list.
const opcua::UserTokenPolicy* firstUserNameTokenPolicy(const opcua::EndpointDescription& endpoint) {
  for (const auto& token : endpoint.userIdentityTokens) {
    if (token.tokenType == opcua::UserTokenType::UserName) return &token;
  }
  return nullptr;
}

}  // namespace velmora
