// Service messages: field order and encoding IDs checked against the
// standard's schema, exact bytes of the Read request, and responses decoded
// from hostile or unexpected input.
#include <gtest/gtest.h>

#include "bsd_schema_walker.h"
#include "codec_test_util.h"
#include "opcua/status_codes.h"
#include "services/attribute_messages.h"
#include "services/endpoint_messages.h"
#include "services/message.h"
#include "services/secure_channel_messages.h"
#include "services/session_messages.h"
#include "services/transport_messages.h"
#include "services/view_messages.h"

namespace opcua {
namespace {

using testing::hex;
using testing::Leaves;
using testing::toHex;

// Each field gets a different value, so two fields swapped on the wire show up as a wrong leaf.
// kRequestHeaderLeaves repeats these values as text, and the two must change together.
RequestHeader requestHeader() {
  RequestHeader h;
  h.authenticationToken = NodeId(1, 1001);
  h.timestamp = DateTime{11};
  h.requestHandle = 12;
  h.returnDiagnostics = 13;
  h.auditEntryId = "audit";
  h.timeoutHint = 14;
  return h;
}

// Only the symbolic ID is set inside the service diagnostics, and 23 is what kResponseHeaderLeaves
// expects for that whole field. The service result keeps its default here. Tests that need a
// failing result set it themselves.
ResponseHeader responseHeader() {
  ResponseHeader h;
  h.timestamp = DateTime{21};
  h.requestHandle = 22;
  h.serviceDiagnostics.symbolicId = 23;
  h.stringTable = {"st"};
  return h;
}

ByteString bytes(std::initializer_list<uint8_t> b) { return ByteString{b, false}; }

// The values match endpointLeaves in the discovery test, which spells enums as numbers:
// SignAndEncrypt becomes "3" and UserName becomes "1". The one-byte certificate 0xCE becomes "CE".
// A change here needs the same change there.
EndpointDescription endpoint() {
  EndpointDescription ep;
  ep.endpointUrl = "opc.tcp://plc:4840";
  ep.serverApplicationUri = "urn:plc";
  ep.serverCertificate = {0xCE};
  ep.securityMode = MessageSecurityMode::SignAndEncrypt;
  ep.securityPolicyUri = kSecurityPolicyBasic256Sha256Uri;
  UserTokenPolicy p;
  p.policyId = "user";
  p.tokenType = UserTokenType::UserName;
  p.issuedTokenType = "issued";
  p.issuerEndpointUrl = "issuer";
  p.securityPolicyUri = kSecurityPolicyNoneUri;
  ep.userIdentityTokens = {p};
  ep.transportProfileUri = "tcp-profile";
  ep.securityLevel = 7;
  return ep;
}

// Shared by the Browse and BrowseNext responses. It joins a bad status with a continuation point
// and a reference, so the codec has to carry all three whatever the status says. The status
// 0x80340000 appears in the leaves as decimal 2150891520.
BrowseResult browseResult() {
  BrowseResult r;
  r.status = StatusCode{0x80340000};
  r.continuationPoint = bytes({0xC0});
  ReferenceDescription ref;
  ref.referenceTypeId = NodeId(0, 35);
  ref.isForward = false;
  ref.nodeId = ExpandedNodeId{NodeId(2, 5001), "", 0};
  ref.browseName = QualifiedName{2, "GetApiData"};
  ref.displayName = LocalizedText{"en", "Get API data"};
  ref.nodeClass = 2;
  ref.typeDefinition = ExpandedNodeId{NodeId(0, 61), "", 0};
  r.references = {ref};
  return r;
}

// Encodes `message`, walks the bytes along the standard's schema of `name`
// and checks that every byte belongs to a field, that `expected` leaves hold
// their values, and that decoding and re-encoding gives the same bytes.
template <class T>
void checkAgainstSchema(const T& message, const char* name, const Leaves& expected) {
  // The ASSERT macros below return from this function only, so the calling test goes on to its
  // next message. The trace tells which message a failure belongs to.
  SCOPED_TRACE(name);
  auto encoded = encodeMessage(message);
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();

  // The type ID stands in front of the structure, so it has to be read before the walk. The walker
  // then continues on the same decoder from the first field of the body.
  Decoder d(*encoded);
  EXPECT_EQ(readMessageTypeId(d), T::kBinaryEncodingId);
  testing::SchemaWalker walker(d);
  walker.walkStructure(name);
  // The walk and this check share one decoder, so bytes the schema does not account for are still
  // unread here and turn into an error. The ASSERT that follows covers both a failed walk and
  // leftover bytes, and keeps the leaf checks from running on a partial walk.
  d.expectEnd(name);
  ASSERT_TRUE(d.ok()) << d.error().message();
  // A path names the structure and the field but not the parent or array index, so it can occur
  // several times in one message. An expected value counts as found when one of the occurrences
  // holds it, and a failure prints all of them.
  for (const auto& [path, value] : expected) {
    auto [lo, hi] = walker.leaves.equal_range(path);
    std::vector<std::string> seen;
    for (auto it = lo; it != hi; ++it) seen.push_back(it->second);
    EXPECT_NE(std::find(seen.begin(), seen.end(), value), seen.end())
        << path << " should hold " << value << "; holds " << ::testing::PrintToString(seen);
  }

  // The walk above looks only at what the encoder wrote. This step brings in the message's own
  // decoder: a field it dropped or put in the wrong member would change the second encoding.
  // Comparing bytes also means the message types need no equality operator.
  auto decoded = decodeMessage<T>(*encoded);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  auto again = encodeMessage(*decoded);
  EXPECT_EQ(toHex(*again), toHex(*encoded));
}

// These are the texts the walker produces for the values in requestHeader(): a node ID in its
// string form, and a timestamp as its raw number.
const Leaves kRequestHeaderLeaves = {
    {"RequestHeader.AuthenticationToken", "ns=1;i=1001"},
    {"RequestHeader.Timestamp", "11"},
    {"RequestHeader.RequestHandle", "12"},
    {"RequestHeader.ReturnDiagnostics", "13"},
    {"RequestHeader.AuditEntryId", "audit"},
    {"RequestHeader.TimeoutHint", "14"},
};

// The first argument is a copy, so the shared header constants stay unchanged. The leaves must
// allow repeated keys, because several expectations list the same path twice with different
// values. Calls can be nested to join a header, a shared part and the message's own fields.
Leaves with(Leaves a, const Leaves& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// There is no entry for the service result. That field is still covered by the walk and by the
// round trip in checkAgainstSchema.
const Leaves kResponseHeaderLeaves = {
    {"ResponseHeader.Timestamp", "21"},
    {"ResponseHeader.RequestHandle", "22"},
    {"ResponseHeader.ServiceDiagnostics", "23"},
    {"ResponseHeader.StringTable", "st"},
};

// The numbers run on from 31 to 36 across both messages, so neighbouring integer fields of the
// same width cannot trade places without a leaf going wrong. Enums are expected as their numeric
// values: Renew is "1" and Sign is "2".
TEST(ServiceMessages, SecureChannelMessagesFollowTheSchema) {
  OpenSecureChannelRequest open;
  open.requestHeader = requestHeader();
  open.clientProtocolVersion = 31;
  open.requestType = SecurityTokenRequestType::Renew;
  open.securityMode = MessageSecurityMode::Sign;
  // Byte strings appear in the leaves as upper-case hex, so the single byte 0x4E is expected as
  // "4E".
  open.clientNonce = bytes({0x4E});
  open.requestedLifetime = 3600000;
  checkAgainstSchema(open, "OpenSecureChannelRequest",
                     with(kRequestHeaderLeaves, {{"OpenSecureChannelRequest.ClientProtocolVersion", "31"},
                                                 {"OpenSecureChannelRequest.RequestType", "1"},
                                                 {"OpenSecureChannelRequest.SecurityMode", "2"},
                                                 {"OpenSecureChannelRequest.ClientNonce", "4E"},
                                                 {"OpenSecureChannelRequest.RequestedLifetime", "3600000"}}));

  OpenSecureChannelResponse opened;
  opened.responseHeader = responseHeader();
  opened.serverProtocolVersion = 32;
  // The members are filled by position: channel ID, token ID, creation time, revised lifetime.
  // Reordering the struct would silently move these values, and the four separate leaves below
  // would then fail.
  opened.securityToken = ChannelSecurityToken{33, 34, DateTime{35}, 36};
  opened.serverNonce = bytes({0x5E});
  checkAgainstSchema(opened, "OpenSecureChannelResponse",
                     with(kResponseHeaderLeaves, {{"OpenSecureChannelResponse.ServerProtocolVersion", "32"},
                                                  {"ChannelSecurityToken.ChannelId", "33"},
                                                  {"ChannelSecurityToken.TokenId", "34"},
                                                  {"ChannelSecurityToken.CreatedAt", "35"},
                                                  {"ChannelSecurityToken.RevisedLifetime", "36"},
                                                  {"OpenSecureChannelResponse.ServerNonce", "5E"}}));

  // These two messages are built from a header alone, so the header leaves are the full
  // expectation. The end check in checkAgainstSchema still proves that nothing follows the header.
  checkAgainstSchema(CloseSecureChannelRequest{requestHeader()}, "CloseSecureChannelRequest", kRequestHeaderLeaves);
  checkAgainstSchema(ServiceFault{responseHeader()}, "ServiceFault", kResponseHeaderLeaves);
}

TEST(ServiceMessages, DiscoveryAndSessionMessagesFollowTheSchema) {
  GetEndpointsRequest get;
  get.requestHeader = requestHeader();
  get.endpointUrl = "opc.tcp://plc:4840";
  get.localeIds = {"en-us"};
  get.profileUris = {"profile"};
  checkAgainstSchema(get, "GetEndpointsRequest",
                     with(kRequestHeaderLeaves, {{"GetEndpointsRequest.EndpointUrl", "opc.tcp://plc:4840"},
                                                 {"GetEndpointsRequest.LocaleIds", "en-us"},
                                                 {"GetEndpointsRequest.ProfileUris", "profile"}}));

  // Used for both GetEndpointsResponse and CreateSessionResponse, since each of them carries
  // endpoint descriptions. Paths start at the nested structure's own name, so the same entries fit
  // under either parent.
  const Leaves endpointLeaves = {
      {"EndpointDescription.EndpointUrl", "opc.tcp://plc:4840"},
      {"ApplicationDescription.ApplicationUri", "urn:plc"},
      {"EndpointDescription.ServerCertificate", "CE"},
      {"EndpointDescription.SecurityMode", "3"},
      {"EndpointDescription.SecurityPolicyUri", kSecurityPolicyBasic256Sha256Uri},
      {"UserTokenPolicy.PolicyId", "user"},
      {"UserTokenPolicy.TokenType", "1"},
      {"UserTokenPolicy.IssuedTokenType", "issued"},
      {"UserTokenPolicy.IssuerEndpointUrl", "issuer"},
      {"UserTokenPolicy.SecurityPolicyUri", kSecurityPolicyNoneUri},
      {"EndpointDescription.TransportProfileUri", "tcp-profile"},
      {"EndpointDescription.SecurityLevel", "7"},
  };
  GetEndpointsResponse endpoints;
  endpoints.responseHeader = responseHeader();
  // Two elements make the walker start the second one exactly where the first ended. An element
  // written too long or too short would throw off everything after it.
  endpoints.endpoints = {endpoint(), endpoint()};
  checkAgainstSchema(endpoints, "GetEndpointsResponse", with(kResponseHeaderLeaves, endpointLeaves));

  CreateSessionRequest create;
  create.requestHeader = requestHeader();
  create.clientDescription.applicationUri = "urn:client";
  create.clientDescription.productUri = "urn:product";
  // A localized text becomes one leaf with locale and text joined by a bar, here "en|Client".
  create.clientDescription.applicationName = LocalizedText{"en", "Client"};
  create.clientDescription.applicationType = ApplicationType::Client;
  create.clientDescription.gatewayServerUri = "gw";
  create.clientDescription.discoveryProfileUri = "dp";
  create.clientDescription.discoveryUrls = {"du"};
  create.serverUri = "urn:server";
  create.endpointUrl = "opc.tcp://plc:4840";
  create.sessionName = "session";
  create.clientNonce = bytes({0x01});
  create.clientCertificate = bytes({0x02});
  // This field is a floating-point number on the wire, and the walker prints it in short form:
  // 1200000 becomes "1.2e+06". The integer lifetime 3600000 in the secure channel test keeps all
  // its digits.
  create.requestedSessionTimeout = 1200000;
  create.maxResponseMessageSize = 41;
  checkAgainstSchema(create, "CreateSessionRequest",
                     with(kRequestHeaderLeaves, {{"ApplicationDescription.ApplicationUri", "urn:client"},
                                                 {"ApplicationDescription.ProductUri", "urn:product"},
                                                 {"ApplicationDescription.ApplicationName", "en|Client"},
                                                 {"ApplicationDescription.ApplicationType", "1"},
                                                 {"ApplicationDescription.GatewayServerUri", "gw"},
                                                 {"ApplicationDescription.DiscoveryProfileUri", "dp"},
                                                 {"ApplicationDescription.DiscoveryUrls", "du"},
                                                 {"CreateSessionRequest.ServerUri", "urn:server"},
                                                 {"CreateSessionRequest.EndpointUrl", "opc.tcp://plc:4840"},
                                                 {"CreateSessionRequest.SessionName", "session"},
                                                 {"CreateSessionRequest.ClientNonce", "01"},
                                                 {"CreateSessionRequest.ClientCertificate", "02"},
                                                 {"CreateSessionRequest.RequestedSessionTimeout", "1.2e+06"},
                                                 {"CreateSessionRequest.MaxResponseMessageSize", "41"}}));

  CreateSessionResponse created;
  created.responseHeader = responseHeader();
  // The session ID is numeric and the authentication token below is a string node ID. The two
  // therefore differ in form as well as value, and a mix-up between them cannot go unnoticed.
  created.sessionId = NodeId(1, 51);
  created.authenticationToken = NodeId::fromString(1, "token");
  created.revisedSessionTimeout = 52;
  created.serverNonce = bytes({0x53});
  created.serverCertificate = bytes({0x54});
  created.serverEndpoints = {endpoint()};
  created.serverSoftwareCertificates = {SignedSoftwareCertificate{bytes({0x55}), bytes({0x56})}};
  created.serverSignature = SignatureData{"alg", bytes({0x57})};
  created.maxRequestMessageSize = 58;
  checkAgainstSchema(
      created, "CreateSessionResponse",
      with(with(kResponseHeaderLeaves, endpointLeaves), {{"CreateSessionResponse.SessionId", "ns=1;i=51"},
                                                         {"CreateSessionResponse.AuthenticationToken", "ns=1;s=token"},
                                                         {"CreateSessionResponse.RevisedSessionTimeout", "52"},
                                                         {"CreateSessionResponse.ServerNonce", "53"},
                                                         {"CreateSessionResponse.ServerCertificate", "54"},
                                                         {"SignedSoftwareCertificate.CertificateData", "55"},
                                                         {"SignedSoftwareCertificate.Signature", "56"},
                                                         {"SignatureData.Algorithm", "alg"},
                                                         {"SignatureData.Signature", "57"},
                                                         {"CreateSessionResponse.MaxRequestMessageSize", "58"}}));

  // Inside the request the token is an extension object, and its leaf is only the type ID,
  // "i=324". The fields within its body are checked in
  // IdentityTokensTravelAsExtensionObjectsOfTheirSchema.
  UserNameIdentityToken user{"user-policy", "operator", bytes({0x70, 0x77}), "rsa-oaep"};
  ActivateSessionRequest activate;
  activate.requestHeader = requestHeader();
  // The request holds two signatures of the same structure, so both are reported under
  // "SignatureData.Algorithm". The different names "client-alg" and "token-alg" let the
  // expectations ask for each of them.
  activate.clientSignature = SignatureData{"client-alg", bytes({0x61})};
  activate.clientSoftwareCertificates = {SignedSoftwareCertificate{bytes({0x62}), bytes({0x63})}};
  activate.localeIds = {"en-us"};
  activate.userIdentityToken = toExtensionObject(user);
  activate.userTokenSignature = SignatureData{"token-alg", bytes({0x64})};
  checkAgainstSchema(activate, "ActivateSessionRequest",
                     with(kRequestHeaderLeaves, {{"SignatureData.Algorithm", "client-alg"},
                                                 {"SignatureData.Signature", "61"},
                                                 {"SignedSoftwareCertificate.CertificateData", "62"},
                                                 {"ActivateSessionRequest.LocaleIds", "en-us"},
                                                 {"ActivateSessionRequest.UserIdentityToken", "i=324"},
                                                 {"SignatureData.Algorithm", "token-alg"}}));

  ActivateSessionResponse activated;
  activated.responseHeader = responseHeader();
  activated.serverNonce = bytes({0x65});
  activated.results = {StatusCode{66}};
  // The first member is the only one given a telling value, and it is what the walker reports for
  // the entry: "67". The other entries of this kind in the tests, 71 and 72, follow the same
  // pattern.
  activated.diagnosticInfos = {DiagnosticInfo{67, -1, -1, -1, "", 0, nullptr}};
  checkAgainstSchema(activated, "ActivateSessionResponse",
                     with(kResponseHeaderLeaves, {{"ActivateSessionResponse.ServerNonce", "65"},
                                                  {"ActivateSessionResponse.Results", "66"},
                                                  {"ActivateSessionResponse.DiagnosticInfos", "67"}}));

  checkAgainstSchema(CloseSessionRequest{requestHeader(), false}, "CloseSessionRequest",
                     with(kRequestHeaderLeaves, {{"CloseSessionRequest.DeleteSubscriptions", "false"}}));
  checkAgainstSchema(CloseSessionResponse{responseHeader()}, "CloseSessionResponse", kResponseHeaderLeaves);
}

// An identity token has no type ID in its own bytes, because the extension object around it
// carries that ID. The decoder therefore starts directly at the structure, unlike in
// checkAgainstSchema, and the type ID and the binary encoding are checked on the wrapper.
TEST(ServiceMessages, IdentityTokensTravelAsExtensionObjectsOfTheirSchema) {
  struct Case {
    const char* name;
    ExtensionObject token;
    uint32_t typeId;
    Leaves leaves;
  };
  std::vector<Case> cases = {
      {"AnonymousIdentityToken",
       toExtensionObject(AnonymousIdentityToken{"anonymous"}),
       321,
       {{"AnonymousIdentityToken.PolicyId", "anonymous"}}},
      {"UserNameIdentityToken",
       toExtensionObject(UserNameIdentityToken{"p", "operator", bytes({0x70}), "alg"}),
       324,
       {{"UserNameIdentityToken.PolicyId", "p"},
        {"UserNameIdentityToken.UserName", "operator"},
        {"UserNameIdentityToken.Password", "70"},
        {"UserNameIdentityToken.EncryptionAlgorithm", "alg"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.token.typeId, NodeId(0, tc.typeId));
    EXPECT_EQ(tc.token.encoding, ExtensionObject::Encoding::Binary);
    Decoder d(tc.token.body);
    testing::SchemaWalker walker(d);
    walker.walkStructure(tc.name);
    d.expectEnd(tc.name);
    ASSERT_TRUE(d.ok()) << d.error().message();
    for (const auto& leaf : tc.leaves) {
      // No path repeats within either token, so the first match is the only one. The ASSERT must
      // come before the dereference, because a path that was not walked gives the end iterator.
      auto it = walker.leaves.find(leaf.first);
      ASSERT_NE(it, walker.leaves.end()) << leaf.first;
      EXPECT_EQ(it->second, leaf.second) << leaf.first;
    }
  }
}

TEST(ServiceMessages, AttributeAndViewMessagesFollowTheSchema) {
  ReadRequest read;
  read.requestHeader = requestHeader();
  read.maxAge = 500;
  read.timestampsToReturn = TimestampsToReturn::Neither;
  // The first item sets all of its fields and the second leaves index range and data encoding
  // empty, so both filled and empty forms pass through one array. The two attributes differ as
  // well and are expected as "16" and "13".
  read.nodesToRead = {
      ReadValueId{NodeId(3, 5), AttributeId::ArrayDimensions, "1:2", QualifiedName{0, "Default Binary"}},
      ReadValueId{NodeId::fromString(2, "x"), AttributeId::Value, "", {}}};
  checkAgainstSchema(read, "ReadRequest",
                     with(kRequestHeaderLeaves, {{"ReadRequest.MaxAge", "500"},
                                                 {"ReadRequest.TimestampsToReturn", "3"},
                                                 {"ReadValueId.NodeId", "ns=3;i=5"},
                                                 {"ReadValueId.AttributeId", "16"},
                                                 {"ReadValueId.IndexRange", "1:2"},
                                                 {"ReadValueId.DataEncoding", "0:Default Binary"},
                                                 {"ReadValueId.NodeId", "ns=2;s=x"},
                                                 {"ReadValueId.AttributeId", "13"}}));

  ReadResponse readResult;
  readResult.responseHeader = responseHeader();
  // A data value becomes one leaf of value and status joined by a slash. This one has no status
  // and is expected as "-3/0". The next has a status but no value and is expected as
  // "Null/2150891520", which shows that either part may be absent on its own.
  DataValue dv;
  dv.hasValue = true;
  // The C++ type of the argument matters: the braces make it a 16-bit signed integer instead of a
  // plain int. The negative number checks that the sign survives.
  dv.value = Variant::scalar(int16_t{-3});
  DataValue unknown;
  unknown.hasStatus = true;
  unknown.status = StatusCode{0x80340000};
  readResult.results = {dv, unknown};
  readResult.diagnosticInfos = {DiagnosticInfo{71, -1, -1, -1, "", 0, nullptr}};
  checkAgainstSchema(readResult, "ReadResponse",
                     with(kResponseHeaderLeaves, {{"ReadResponse.Results", "-3/0"},
                                                  {"ReadResponse.Results", "Null/2150891520"},
                                                  {"ReadResponse.DiagnosticInfos", "71"}}));

  WriteRequest write;
  write.requestHeader = requestHeader();
  // The attribute is not set here, yet the leaves expect "13", the number of AttributeId::Value.
  // The test thus relies on a new WriteValue addressing the Value attribute by default.
  WriteValue wv;
  wv.nodeId = NodeId(4, 9);
  wv.indexRange = "0";
  wv.value.hasValue = true;
  wv.value.value = Variant::scalar(uint16_t{10});
  write.nodesToWrite = {wv};
  checkAgainstSchema(write, "WriteRequest",
                     with(kRequestHeaderLeaves, {{"WriteValue.NodeId", "ns=4;i=9"},
                                                 {"WriteValue.AttributeId", "13"},
                                                 {"WriteValue.IndexRange", "0"},
                                                 {"WriteValue.Value", "10/0"}}));

  WriteResponse written;
  written.responseHeader = responseHeader();
  // The walker prints status codes in decimal, so 0x803B0000 is expected as "2151350272".
  written.results = {StatusCode{0x803B0000}};
  written.diagnosticInfos = {DiagnosticInfo{72, -1, -1, -1, "", 0, nullptr}};
  checkAgainstSchema(
      written, "WriteResponse",
      with(kResponseHeaderLeaves, {{"WriteResponse.Results", "2151350272"}, {"WriteResponse.DiagnosticInfos", "72"}}));

  BrowseRequest browse;
  browse.requestHeader = requestHeader();
  // From here to the result mask the values run from 81 to 87, apart from the direction, the
  // reference type and the flag. Each integer field of the request can be recognised by its number
  // alone.
  browse.view = ViewDescription{NodeId(1, 81), DateTime{82}, 83};
  browse.requestedMaxReferencesPerNode = 84;
  BrowseDescription bd;
  bd.nodeId = NodeId(2, 85);
  bd.direction = BrowseDirection::Both;
  bd.referenceTypeId = NodeId(0, 47);
  bd.includeSubtypes = false;
  bd.nodeClassMask = 86;
  bd.resultMask = 87;
  browse.nodesToBrowse = {bd};
  checkAgainstSchema(browse, "BrowseRequest",
                     with(kRequestHeaderLeaves, {{"ViewDescription.ViewId", "ns=1;i=81"},
                                                 {"ViewDescription.Timestamp", "82"},
                                                 {"ViewDescription.ViewVersion", "83"},
                                                 {"BrowseRequest.RequestedMaxReferencesPerNode", "84"},
                                                 {"BrowseDescription.NodeId", "ns=2;i=85"},
                                                 {"BrowseDescription.BrowseDirection", "2"},
                                                 {"BrowseDescription.ReferenceTypeId", "i=47"},
                                                 {"BrowseDescription.IncludeSubtypes", "false"},
                                                 {"BrowseDescription.NodeClassMask", "86"},
                                                 {"BrowseDescription.ResultMask", "87"}}));

  // Holds the text forms of browseResult(): the qualified name becomes "2:GetApiData" and the node
  // IDs in namespace 0 drop their "ns=" part. Both browse responses below use it.
  const Leaves resultLeaves = {
      {"BrowseResult.StatusCode", "2150891520"},
      {"BrowseResult.ContinuationPoint", "C0"},
      {"ReferenceDescription.ReferenceTypeId", "i=35"},
      {"ReferenceDescription.IsForward", "false"},
      {"ReferenceDescription.NodeId", "ns=2;i=5001"},
      {"ReferenceDescription.BrowseName", "2:GetApiData"},
      {"ReferenceDescription.DisplayName", "en|Get API data"},
      {"ReferenceDescription.NodeClass", "2"},
      {"ReferenceDescription.TypeDefinition", "i=61"},
  };
  BrowseResponse browsed;
  browsed.responseHeader = responseHeader();
  browsed.results = {browseResult()};
  // An entry with nothing set still takes its place in the array, so its encoding must be one the
  // walker can step over. No leaf is expected for it.
  browsed.diagnosticInfos = {DiagnosticInfo{}};
  checkAgainstSchema(browsed, "BrowseResponse", with(kResponseHeaderLeaves, resultLeaves));

  BrowseNextRequest next;
  next.requestHeader = requestHeader();
  next.releaseContinuationPoints = true;
  next.continuationPoints = {bytes({0xC1})};
  checkAgainstSchema(next, "BrowseNextRequest",
                     with(kRequestHeaderLeaves, {{"BrowseNextRequest.ReleaseContinuationPoints", "true"},
                                                 {"BrowseNextRequest.ContinuationPoints", "C1"}}));

  BrowseNextResponse nextResult;
  nextResult.responseHeader = responseHeader();
  // The diagnostics array is left empty here, while the Browse response above has one entry, so
  // the end of the message is checked with and without a trailing element.
  nextResult.results = {browseResult()};
  checkAgainstSchema(nextResult, "BrowseNextResponse", with(kResponseHeaderLeaves, resultLeaves));
}

// The schema tests read the bytes back with the project's own decoder, so an error shared by
// encoder and decoder could cancel out. Here the expected bytes are written by hand and do not
// depend on the decoder.
TEST(ServiceMessages, ReadRequestHasTheExactBytesAServerExpects) {
  ReadRequest read;
  read.requestHeader.authenticationToken = NodeId(1, 1001);
  // Each byte of the timestamp is different, so the expected "08 07 06 05 04 03 02 01" fixes the
  // little-endian order and not merely the width.
  read.requestHeader.timestamp = DateTime{0x0102030405060708};
  read.requestHeader.requestHandle = 7;
  read.requestHeader.timeoutHint = 10000;
  read.timestampsToReturn = TimestampsToReturn::Both;
  // The identifier 2258 is 0x08D2, too large for the one-byte identifier of the two-byte form. It
  // therefore goes out as 01, namespace 00, then D2 08.
  read.nodesToRead = {ReadValueId{NodeId(0, 2258), AttributeId::Value, "", {}}};
  auto encoded = encodeMessage(read);
  ASSERT_TRUE(encoded.ok());
  // Empty strings are expected as length -1, "FF FF FF FF", and not as length 0. This holds for
  // the audit entry ID, the index range and the name of the data encoding. The maximum age is not
  // set above, so its eight zero bytes come from the default.
  EXPECT_EQ(toHex(*encoded), toHex(hex("01 00 77 02"              // ReadRequest_Encoding_DefaultBinary 631
                                       "01 01 E9 03"              // authentication token ns=1;i=1001
                                       "08 07 06 05 04 03 02 01"  // timestamp
                                       "07 00 00 00 00 00 00 00"  // request handle, return diagnostics
                                       "FF FF FF FF"              // audit entry ID (null)
                                       "10 27 00 00"              // timeout hint
                                       "00 00 00"                 // additional header (none)
                                       "00 00 00 00 00 00 00 00"  // max age 0
                                       "02 00 00 00"              // timestamps: both
                                       "01 00 00 00"              // one node
                                       "01 00 D2 08"              // i=2258 (four-byte form)
                                       "0D 00 00 00"              // attribute Value
                                       "FF FF FF FF"              // index range (null)
                                       "00 00 FF FF FF FF")));    // data encoding (null name)
}

// A Read over items encoded once is spliced behind a freshly encoded header:
// the bytes must be those of the whole request encoded at once, whatever
// form each node ID takes on the wire.
TEST(ServiceMessages, ReadOverEncodedItemsIsByteIdenticalToTheWholeRequest) {
  struct Case {
    const char* name;
    const char* nodeId;
    std::string indexRange;
    QualifiedName dataEncoding;
  };
  // The numeric IDs sit on different sides of the limits of the wire forms: 85 fits one byte, 300
  // needs two, 70000 needs more than two, and namespace 300 no longer fits the single namespace
  // byte of the four-byte form. A new wire form needs its own row here.
  const Case cases[] = {
      {"numeric, two-byte form", "i=85", "", {}},
      {"numeric, four-byte form", "ns=2;i=300", "", {}},
      {"numeric, full form (identifier above 65535)", "ns=1;i=70000", "", {}},
      {"numeric, full form (namespace above 255)", "ns=300;i=7", "", {}},
      {"string", "ns=3;s=\"Feeding\".\"System\".\"Value\"", "", {}},
      {"string, namespace above 255", "ns=1000;s=Pump", "", {}},
      {"GUID", "ns=4;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", "", {}},
      {"opaque", "ns=5;b=AQIDBA==", "", {}},
      {"index range and data encoding", "ns=2;i=9", "1:2", {0, "Default Binary"}},
  };
  RequestHeader header;
  header.authenticationToken = NodeId::fromString(1, "session-token");
  header.timestamp = DateTime{0x0102030405060708};
  header.requestHandle = 42;
  header.timeoutHint = 10000;
  // `items` in one request, over their lists encoded each on its own (split
  // before each index of `splits`), one after another.
  auto compare = [&](const std::vector<ReadValueId>& items, std::vector<size_t> splits = {}) {
    // The ordinary encoder gives the reference bytes. Header and timestamps must be the same in
    // both requests, or the comparison below would fail for reasons unrelated to splicing.
    ReadRequest whole;
    whole.requestHeader = header;
    // The spliced request below sets no maximum age, so its encoding has to carry 0 at this place
    // for the bytes to match.
    whole.maxAge = 0;
    whole.timestampsToReturn = TimestampsToReturn::Source;
    whole.nodesToRead = items;
    auto expected = encodeMessage(whole);
    ASSERT_TRUE(expected.ok());

    // The total size closes the last list, so the loop needs no special case. Without splits there
    // is one list with everything, and for no items it is one empty list. With nine items and
    // splits {3, 3} the ranges are 0 to 3, 3 to 3 and 3 to 9. Splits must be ascending and no
    // larger than the item count, since they become iterator offsets.
    splits.push_back(items.size());
    std::vector<EncodedReadItems> lists;
    size_t from = 0;
    for (size_t to : splits) {
      auto encodedItems = EncodedReadItems::encode({items.begin() + from, items.begin() + to});
      ASSERT_TRUE(encodedItems.ok()) << encodedItems.error().message();
      EXPECT_EQ(encodedItems->size(), to - from);
      lists.push_back(std::move(*encodedItems));
      from = to;
    }
    EncodedItemsReadRequest spliced;
    spliced.requestHeader = header;
    spliced.timestampsToReturn = TimestampsToReturn::Source;
    // The request holds pointers into `lists`, so they are taken only after the last push_back,
    // which could have moved the elements. The vector must then stay unchanged until encodeMessage
    // has run.
    for (const auto& list : lists) spliced.nodesToRead.push_back(&list);
    auto actual = encodeMessage(spliced);
    ASSERT_TRUE(actual.ok());
    // Equality also fixes the item count on the wire: lists of 3, 0 and 6 items must appear as one
    // array of 9, with no trace of where one list ends and the next begins.
    EXPECT_EQ(toHex(*actual), toHex(*expected));

    // The items come back as they went in (for a read that must be split).
    from = 0;
    for (const auto& list : lists) {
      auto decoded = list.decode();
      ASSERT_TRUE(decoded.ok()) << decoded.error().message();
      // The sizes must agree before the loop, because the index is also used to reach into
      // `items`.
      ASSERT_EQ(decoded->size(), list.size());
      for (size_t i = 0; i < decoded->size(); ++i) {
        const ReadValueId& item = items[from + i];
        EXPECT_EQ((*decoded)[i].nodeId, item.nodeId);
        EXPECT_EQ((*decoded)[i].attributeId, item.attributeId);
        EXPECT_EQ((*decoded)[i].indexRange, item.indexRange);
        EXPECT_EQ((*decoded)[i].dataEncoding, item.dataEncoding);
      }
      // Moves on to the part of `items` that the next list was made from. An empty list adds 0, so
      // the list after it starts at the same item.
      from += list.size();
    }
  };
  std::vector<ReadValueId> all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = NodeId::parse(c.nodeId);
    ASSERT_TRUE(id.ok()) << id.error().message();
    ReadValueId item{*id, AttributeId::Value, c.indexRange, c.dataEncoding};
    // Each form is first compared alone, so a failure names the form that caused it. The item is
    // moved into `all` only afterwards, for the combined runs below.
    compare({item});
    all.push_back(std::move(item));
  }
  SCOPED_TRACE("all kinds in one request, and none");
  compare(all);
  compare({});
  SCOPED_TRACE("all kinds over three lists, one of them empty");
  // The repeated 3 makes the middle list empty, so an empty list is tested between two filled
  // ones.
  compare(all, {3, 3});
}

// The results are filled in whatever the service result is. A response with a bad service result
// therefore still has a well-formed body, and decodeResponse has to reject it by its header.
ReadResponse readResponse(uint32_t serviceResult) {
  ReadResponse r;
  r.responseHeader.requestHandle = 9;
  r.responseHeader.serviceResult = StatusCode{serviceResult};
  DataValue v;
  v.hasValue = true;
  v.value = Variant::scalar(42.5);
  v.hasSourceTimestamp = true;
  v.sourceTimestamp = DateTime{5};
  DataValue missing;
  missing.hasStatus = true;
  missing.status = StatusCode{0x80340000};
  r.results = {v, missing};
  return r;
}

TEST(DecodeResponse, GivesTheResponseOrTheStatusOfAFault) {
  // A service result of 0 is success for the response as a whole, although its second item has a
  // bad status. Statuses of single items must reach the caller as data and not turn into an error.
  auto ok = decodeResponse<ReadResponse>(*encodeMessage(readResponse(0)));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  ASSERT_EQ(ok->results.size(), 2u);
  EXPECT_EQ(*ok->results[0].value.get<double>(), 42.5);
  EXPECT_EQ(ok->results[1].status.code, 0x80340000u);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t status;
  };
  ServiceFault fault;
  fault.responseHeader.serviceResult = StatusCode{0x80250000};
  // Its service result keeps the default. A fault is a failure by its type alone, so
  // decodeResponse must not hand on a Good status as the error and gives BadUnexpectedError
  // instead.
  ServiceFault goodFault;
  // The two hand-written IDs are well-formed node IDs that cannot name a message. "01 02 77 02"
  // has the identifier 631 but in namespace 2, and "03 00 00 01 00 00 00 61" is the one-letter
  // string "a" in namespace 0. Both count as decoding errors, while a known but different response
  // type gives BadUnknownResponse.
  std::vector<Case> cases = {
      {"service fault", *encodeMessage(fault), 0x80250000},
      {"service fault claiming Good", *encodeMessage(goodFault), status::BadUnexpectedError},
      {"bad service result", *encodeMessage(readResponse(0x800E0000)), 0x800E0000},
      {"another response", *encodeMessage(WriteResponse{}), status::BadUnknownResponse},
      {"type ID not in namespace 0", hex("01 02 77 02"), status::BadDecodingError},
      {"type ID as a string", hex("03 00 00 01 00 00 00 61"), status::BadDecodingError},
      {"empty", {}, status::BadDecodingError},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = decodeResponse<ReadResponse>(tc.bytes);
    // Must be an ASSERT, since the next line reads the error and there is none when decoding
    // succeeded.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status(), tc.status) << r.error().message();
  }
  // The error text for a fault must be the one built from its status code, so users see the same
  // wording wherever the status came from.
  auto faulted = decodeResponse<ReadResponse>(*encodeMessage(fault));
  EXPECT_EQ(faulted.error().message(), Error::fromStatus(0x80250000).message());
}

TEST(DecodeResponse, EveryTruncationAndAnyTrailingByteIsAnError) {
  auto whole = *encodeMessage(readResponse(0));
  // Starts with the empty prefix and stops one byte short of the whole message. The cuts fall
  // within the type ID, the header, the array count and the optional parts of the data values, and
  // none of them may pass as a shorter valid response.
  for (size_t n = 0; n < whole.size(); ++n) {
    auto r = decodeResponse<ReadResponse>(std::span<const uint8_t>(whole.data(), n));
    ASSERT_FALSE(r.ok()) << "prefix of " << n << " bytes";
    EXPECT_EQ(r.error().status(), status::BadDecodingError) << r.error().message();
  }
  whole.push_back(0);
  auto r = decodeResponse<ReadResponse>(whole);
  ASSERT_FALSE(r.ok());
  // The wording is checked because the status alone would not show that the extra byte, and not
  // some other decoding failure, was the cause.
  EXPECT_NE(r.error().message().find("unexpected bytes"), std::string::npos);
}

TEST(DecodeResponse, RefusesResultCountsTheMessageCannotHold) {
  // A Read response header, then a claim of 2^31-1 results in 0 bytes.
  Encoder e;
  e.writeNodeId(NodeId(0, ReadResponse::kBinaryEncodingId));
  // A default header is used so that decoding gets past the service result and reaches the array
  // count.
  encodeBody(e, ResponseHeader{});
  e.writeInt32(0x7FFFFFFF);
  auto r = decodeResponse<ReadResponse>(e.bytes());
  ASSERT_FALSE(r.ok());
  // The text names the field and the claimed count. This shows that the count itself was refused,
  // and not that reading a first element ran out of data.
  EXPECT_NE(r.error().message().find("Results of 2147483647"), std::string::npos) << r.error().message();
}

// Both bodies are encoded and decoded without a type ID in front, unlike the service messages
// above, so encodeBody and decodeBody are called directly.
TEST(TransportMessages, HelloAndAcknowledgeBodies) {
  HelloMessage hello;
  hello.receiveBufferSize = 65535;
  hello.sendBufferSize = 65535;
  hello.maxMessageSize = 16777216;
  hello.maxChunkCount = 0;
  hello.endpointUrl = "opc.tcp://a";
  Encoder e;
  encodeBody(e, hello);
  // The first four zero bytes come from a member left at its default. The numbers are
  // little-endian: 65535 is "FF FF 00 00" and 16777216 is "00 00 00 01". The URL follows its
  // length of 11, "0B 00 00 00".
  EXPECT_EQ(toHex(e.take()), toHex(hex("00 00 00 00 FF FF 00 00 FF FF 00 00 00 00 00 01 00 00 00 00 "
                                       "0B 00 00 00 6F 70 63 2E 74 63 70 3A 2F 2F 61")));

  // All four limits differ, so each must land in its own member: "00 00 01 00" is 65536, "00 20 00
  // 00" is 8192, "00 00 40 00" is 4194304 and "10 00 00 00" is 16. The bytes are kept in a
  // variable so that they outlive the decoder's use of them.
  auto ackBytes = hex("00 00 00 00 00 00 01 00 00 20 00 00 00 00 40 00 10 00 00 00");
  Decoder d(ackBytes);
  AcknowledgeMessage ack;
  decodeBody(d, ack);
  d.expectEnd("Acknowledge");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(ack.receiveBufferSize, 65536u);
  EXPECT_EQ(ack.sendBufferSize, 8192u);
  EXPECT_EQ(ack.maxMessageSize, 4194304u);
  EXPECT_EQ(ack.maxChunkCount, 16u);
}

}  // namespace
}  // namespace opcua
