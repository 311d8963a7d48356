/*
 * Converts the GetEndpoints messages, and the descriptions nested in them, between structures and
 * wire fields. A response decodes its endpoints one by one, and each endpoint in turn decodes a
 * server description and a list of token policies. Fields have no names or tags on the wire, so a
 * swapped or skipped line in either direction shifts everything after it.
 */
#include "services/endpoint_messages.h"

#include "services/field_codec.h"

namespace opcua {

void encodeBody(Encoder& e, const ApplicationDescription& v) {
  writeOptionalString(e, v.applicationUri);
  writeOptionalString(e, v.productUri);
  e.writeLocalizedText(v.applicationName);
  e.writeEnum(v.applicationType);
  writeOptionalString(e, v.gatewayServerUri);
  writeOptionalString(e, v.discoveryProfileUri);
  e.writeStringArray(v.discoveryUrls);
}

void decodeBody(Decoder& d, ApplicationDescription& v) {
  v.applicationUri = d.readString();
  v.productUri = d.readString();
  v.applicationName = d.readLocalizedText();
  v.applicationType = d.readEnum<ApplicationType>();
  v.gatewayServerUri = d.readString();
  v.discoveryProfileUri = d.readString();
  v.discoveryUrls = d.readStringArray("DiscoveryUrls");
}

// The token type sits between the policy ID and the three remaining strings; all four strings may
// be empty and then travel as null.
void encodeBody(Encoder& e, const UserTokenPolicy& v) {
  writeOptionalString(e, v.policyId);
  e.writeEnum(v.tokenType);
  writeOptionalString(e, v.issuedTokenType);
  writeOptionalString(e, v.issuerEndpointUrl);
  writeOptionalString(e, v.securityPolicyUri);
}

void decodeBody(Decoder& d, UserTokenPolicy& v) {
  v.policyId = d.readString();
  v.tokenType = d.readEnum<UserTokenType>();
  v.issuedTokenType = d.readString();
  v.issuerEndpointUrl = d.readString();
  v.securityPolicyUri = d.readString();
}

void encodeBody(Encoder& e, const EndpointDescription& v) {
  writeOptionalString(e, v.endpointUrl);
  // EndpointDescription keeps just the server's URI, so a full description is rebuilt around it.
  // The type is set explicitly because the default is Client; the other fields go out empty.
  ApplicationDescription server;
  server.applicationUri = v.serverApplicationUri;
  server.applicationType = ApplicationType::Server;
  encodeBody(e, server);
  e.writeByteString(std::span<const uint8_t>(v.serverCertificate));
  e.writeEnum(v.securityMode);
  writeOptionalString(e, v.securityPolicyUri);
  writeStructArray(e, v.userIdentityTokens);
  writeOptionalString(e, v.transportProfileUri);
  e.writeByte(v.securityLevel);
}

void decodeBody(Decoder& d, EndpointDescription& v) {
  v.endpointUrl = d.readString();
  ApplicationDescription server;
  // The whole description has to be read even though one field is kept, or the certificate would
  // be read from the wrong position. Product URI, name and discovery URLs are dropped here, so
  // decoding and encoding again does not restore them.
  decodeBody(d, server);
  v.serverApplicationUri = std::move(server.applicationUri);
  v.serverCertificate = d.readByteString().data;
  v.securityMode = d.readEnum<MessageSecurityMode>();
  v.securityPolicyUri = d.readString();
  // A policy takes at least 20 bytes: four null strings and the token type.
  v.userIdentityTokens = readStructArray<UserTokenPolicy>(d, 20, "UserIdentityTokens");
  v.transportProfileUri = d.readString();
  v.securityLevel = d.readByte();
}

void encodeBody(Encoder& e, const GetEndpointsRequest& v) {
  encodeBody(e, v.requestHeader);
  writeOptionalString(e, v.endpointUrl);
  e.writeStringArray(v.localeIds);
  e.writeStringArray(v.profileUris);
}

void decodeBody(Decoder& d, GetEndpointsRequest& v) {
  decodeBody(d, v.requestHeader);
  v.endpointUrl = d.readString();
  v.localeIds = d.readStringArray("LocaleIds");
  v.profileUris = d.readStringArray("ProfileUris");
}

void encodeBody(Encoder& e, const GetEndpointsResponse& v) {
  encodeBody(e, v.responseHeader);
  writeStructArray(e, v.endpoints);
}

void decodeBody(Decoder& d, GetEndpointsResponse& v) {
  decodeBody(d, v.responseHeader);
  // 40 is a lower bound for one endpoint: with all strings and arrays null it takes 50 bytes, 25
  // of them for the server description.
  v.endpoints = readStructArray<EndpointDescription>(d, 40, "Endpoints");
}

}  // namespace opcua
