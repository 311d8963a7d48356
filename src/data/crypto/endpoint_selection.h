// Choosing the server endpoint of the secured session.
#pragma once

#include <string>
#include <vector>

#include "opcua/services.h"
#include "utils/error.h"

namespace velmora {

// The standard URI of security policy `policyName` ("Basic256Sha256" →
// "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256").
std::string SecurityPolicyURI(const std::string& policyName);

// The endpoint with the highest security level among those whose policy URI
// is `policyName`'s and whose mode is `mode`; among equal levels the first
// offered. An error when none fits.
Result<opcua::EndpointDescription> SelectEndpoint(const std::vector<opcua::EndpointDescription>& endpoints,
                                                  const std::string& policyName, opcua::MessageSecurityMode mode);

// The first user-token policy of type user name, or nullptr.
const opcua::UserTokenPolicy* FirstUserNameTokenPolicy(const opcua::EndpointDescription& endpoint);

}  // namespace velmora
