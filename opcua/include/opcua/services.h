// The service parameters and results that the client API exposes. The full
// request/response messages live in src/services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/types.h"

namespace opcua {

// The numbers are the standard's attribute IDs as sent on the wire, so they must not be
// renumbered. The gaps are attributes not listed here.
enum class AttributeId : uint32_t {
  NodeId = 1,
  NodeClass = 2,
  BrowseName = 3,
  DisplayName = 4,
  Value = 13,
  ArrayDimensions = 16,
};

enum class TimestampsToReturn : uint32_t { Source = 0, Server = 1, Both = 2, Neither = 3 };

// Zero is Invalid, not None, so a zeroed field does not pass for a deliberate choice of no
// security.
enum class MessageSecurityMode : uint32_t { Invalid = 0, None = 1, Sign = 2, SignAndEncrypt = 3 };
// "MessageSecurityModeNone", "MessageSecurityModeSign", "MessageSecurityModeSignAndEncrypt"
std::string_view messageSecurityModeName(MessageSecurityMode mode);

enum class UserTokenType : uint32_t { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };

// Policy URIs are identifiers that have to match character for character; nothing is fetched from
// them.
inline constexpr const char* kSecurityPolicyNoneUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr const char* kSecurityPolicyBasic256Sha256Uri =
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
inline constexpr const char* kSecurityPolicyAes128Sha256RsaOaepUri =
    "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep";
inline constexpr const char* kSecurityPolicyAes256Sha256RsaPssUri =
    "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss";

struct ReadValueId {
  NodeId nodeId;
  AttributeId attributeId = AttributeId::Value;
  // Empty reads the whole value; a range such as "0:9" selects the first ten elements of an array.
  std::string indexRange;
  QualifiedName dataEncoding;
};

struct WriteValue {
  NodeId nodeId;
  AttributeId attributeId = AttributeId::Value;
  std::string indexRange;
  DataValue value;
};

enum class BrowseDirection : uint32_t { Forward = 0, Inverse = 1, Both = 2 };

struct BrowseDescription {
  NodeId nodeId;
  BrowseDirection direction = BrowseDirection::Forward;
  NodeId referenceTypeId;  // i=35 Organizes, i=47 HasComponent
  bool includeSubtypes = true;
  // One bit per node class: 255 sets all eight, from 1 to 128, so no class is filtered out.
  uint32_t nodeClassMask = 255;
  // One bit per optional field of ReferenceDescription: 63 is 1+2+4+8+16+32, which asks for all
  // six.
  uint32_t resultMask = 63;
};

struct ReferenceDescription {
  NodeId referenceTypeId;
  bool isForward = true;
  ExpandedNodeId nodeId;
  QualifiedName browseName;
  LocalizedText displayName;
  uint32_t nodeClass = 0;
  ExpandedNodeId typeDefinition;
};

struct BrowseResult {
  StatusCode status;
  // When not empty, the server holds more references; pass it to browseNext to fetch or release
  // them.
  ByteString continuationPoint;
  std::vector<ReferenceDescription> references;
};

struct UserTokenPolicy {
  std::string policyId;
  UserTokenType tokenType = UserTokenType::Anonymous;
  std::string issuedTokenType;
  std::string issuerEndpointUrl;
  // Empty means that the channel's own policy protects the token.
  std::string securityPolicyUri;
};

struct EndpointDescription {
  std::string endpointUrl;
  std::string serverApplicationUri;
  std::vector<uint8_t> serverCertificate;  // DER
  MessageSecurityMode securityMode = MessageSecurityMode::None;
  std::string securityPolicyUri;
  std::vector<UserTokenPolicy> userIdentityTokens;
  std::string transportProfileUri;
  // The server's relative ranking of its endpoints; a higher number means more secure, and it has
  // no meaning across servers.
  uint8_t securityLevel = 0;
};

}  // namespace opcua
