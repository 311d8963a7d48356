// Choosing the server endpoint of the secured session.
#pragma once

#include <string>
#include <vector>

#include "opcua/services.h"
#include "utils/error.h"

namespace velmora {

// The standard URI of security policy `policyName` ("Basic256Sha256" →
// "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256").
std::string securityPolicyUri(const std::string& policyName);

// The endpoint with the highest security level among those whose policy URI
// is `policyName`'s and whose mode is `mode`; among equal levels the first
// offered. An error when none fits.
Result<opcua::EndpointDescription> selectEndpoint(const std::vector<opcua::EndpointDescription>& endpoints,
                                                  const std::string& policyName, opcua::MessageSecurityMode mode);

// The security policies of the secured session, most preferred first:
// Basic256Sha256, then Aes256_Sha256_RsaPss, then Aes128_Sha256_RsaOaep.
const std::vector<std::string>& securedPolicyNames();

// The endpoint of the secured session: SignAndEncrypt with the first policy
// of securedPolicyNames() that the server offers in that mode (the highest
// security level among its endpoints, as SelectEndpoint). An error when
// none of them is offered with SignAndEncrypt.
Result<opcua::EndpointDescription> selectSecuredEndpoint(const std::vector<opcua::EndpointDescription>& endpoints);

// The first user-token policy of type user name, or nullptr.
const opcua::UserTokenPolicy* firstUserNameTokenPolicy(const opcua::EndpointDescription& endpoint);

}  // namespace velmora
