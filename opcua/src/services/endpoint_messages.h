// GetEndpoints and the descriptions it returns. EndpointDescription and
// UserTokenPolicy are declared in opcua/services.h; the server's
// ApplicationDescription is kept whole here and flattened into
// EndpointDescription::serverApplicationUri.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/services.h"
#include "services/headers.h"

namespace opcua {

// Declares the GetEndpoints request and response, together with the application description that
// the wire format nests inside each endpoint. Enumeration values are the numbers sent on the wire,
// so they must not be renumbered. Each message starts with its header and carries the encoding ID
// that encodeMessage writes before the body and the decoders compare. The codec overloads are
// declared for the nested structures too, because other messages, such as those creating a
// session, contain them.
enum class ApplicationType : uint32_t { Server = 0, Client = 1, ClientAndServer = 2, DiscoveryServer = 3 };

struct ApplicationDescription {
  std::string applicationUri;
  std::string productUri;
  LocalizedText applicationName;
  // Client suits an application describing itself; code that describes a server has to set the
  // type, as the EndpointDescription encoder does.
  ApplicationType applicationType = ApplicationType::Client;
  std::string gatewayServerUri;
  std::string discoveryProfileUri;
  std::vector<std::string> discoveryUrls;
};

struct GetEndpointsRequest {
  static constexpr uint32_t kBinaryEncodingId = 428;
  RequestHeader requestHeader;
  std::string endpointUrl;
  std::vector<std::string> localeIds;
  std::vector<std::string> profileUris;
};

struct GetEndpointsResponse {
  static constexpr uint32_t kBinaryEncodingId = 431;
  ResponseHeader responseHeader;
  std::vector<EndpointDescription> endpoints;
};

void encodeBody(Encoder& e, const ApplicationDescription& v);
void decodeBody(Decoder& d, ApplicationDescription& v);
void encodeBody(Encoder& e, const UserTokenPolicy& v);
void decodeBody(Decoder& d, UserTokenPolicy& v);
void encodeBody(Encoder& e, const EndpointDescription& v);
void decodeBody(Decoder& d, EndpointDescription& v);
void encodeBody(Encoder& e, const GetEndpointsRequest& v);
void decodeBody(Decoder& d, GetEndpointsRequest& v);
void encodeBody(Encoder& e, const GetEndpointsResponse& v);
void decodeBody(Decoder& d, GetEndpointsResponse& v);

}  // namespace opcua
