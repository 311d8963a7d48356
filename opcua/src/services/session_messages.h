// CreateSession, ActivateSession and CloseSession, with the identity tokens
// that ActivateSession carries as ExtensionObjects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/services.h"
#include "services/endpoint_messages.h"
#include "services/headers.h"

namespace opcua {

// Used in both directions: the server signs its CreateSession response, the client its
// ActivateSession request. Without security the client leaves the algorithm empty and marks the
// signature null.
struct SignatureData {
  std::string algorithm;  // null string when there is no signature
  ByteString signature;
};

struct SignedSoftwareCertificate {
  ByteString certificateData;
  ByteString signature;
};

// The policy ID is the whole content. tokenPolicyOf picks it, and it is empty when neither the
// identity nor the server's endpoints name one.
struct AnonymousIdentityToken {
  static constexpr uint32_t kBinaryEncodingId = 321;
  std::string policyId;
};

// makeUserNameToken sets the last two fields together: a filled encryptionAlgorithm means that
// password holds ciphertext over length, password and server nonce.
struct UserNameIdentityToken {
  static constexpr uint32_t kBinaryEncodingId = 324;
  std::string policyId;
  std::string userName;
  ByteString password;              // clear or encrypted, per encryptionAlgorithm
  std::string encryptionAlgorithm;  // empty when the password is not encrypted
};

struct CreateSessionRequest {
  static constexpr uint32_t kBinaryEncodingId = 461;
  RequestHeader requestHeader;
  ApplicationDescription clientDescription;
  std::string serverUri;
  std::string endpointUrl;
  std::string sessionName;
  // The server signs over these bytes, so the same nonce must later be passed to
  // handleCreateSessionResponse.
  ByteString clientNonce;
  ByteString clientCertificate;
  double requestedSessionTimeout = 0;  // milliseconds
  uint32_t maxResponseMessageSize = 0;
};

struct CreateSessionResponse {
  static constexpr uint32_t kBinaryEncodingId = 464;
  ResponseHeader responseHeader;
  NodeId sessionId;
  // Identifies the session in the headers of later requests; sessionId is not a substitute for it.
  NodeId authenticationToken;
  // Milliseconds. The server may grant a different timeout from the one requested, so this is the
  // value kept in SessionState.
  double revisedSessionTimeout = 0;
  // Under a secured mode fewer than 32 bytes make the client reject the response. The first
  // ActivateSession signs over it.
  ByteString serverNonce;
  // May be longer than the channel's certificate, as when a chain follows it; the client compares
  // the leading bytes.
  ByteString serverCertificate;
  std::vector<EndpointDescription> serverEndpoints;
  std::vector<SignedSoftwareCertificate> serverSoftwareCertificates;
  SignatureData serverSignature;
  uint32_t maxRequestMessageSize = 0;
};

// Can be built only after a CreateSession response has been handled, since the signature and an
// encrypted password both depend on the server's nonce.
struct ActivateSessionRequest {
  static constexpr uint32_t kBinaryEncodingId = 467;
  RequestHeader requestHeader;
  SignatureData clientSignature;
  std::vector<SignedSoftwareCertificate> clientSoftwareCertificates;
  std::vector<std::string> localeIds;
  ExtensionObject userIdentityToken;  // see toExtensionObject below
  // Null for anonymous and user-name tokens, the two kinds built here.
  SignatureData userTokenSignature;
};

struct ActivateSessionResponse {
  static constexpr uint32_t kBinaryEncodingId = 470;
  ResponseHeader responseHeader;
  // Replaces the nonce in SessionState; activating again must sign over this one.
  ByteString serverNonce;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
};

struct CloseSessionRequest {
  static constexpr uint32_t kBinaryEncodingId = 473;
  RequestHeader requestHeader;
  // True ends the session's subscriptions with it; false leaves them on the server.
  bool deleteSubscriptions = true;
};

struct CloseSessionResponse {
  static constexpr uint32_t kBinaryEncodingId = 476;
  ResponseHeader responseHeader;
};

// An identity token wrapped for ActivateSessionRequest::userIdentityToken.
ExtensionObject toExtensionObject(const AnonymousIdentityToken& token);
// Wrap the token once it is complete: buildActivateSessionRequest sets the final policyId first.
ExtensionObject toExtensionObject(const UserNameIdentityToken& token);

// Each pair must agree on field order, because the binary encoding has no field names or tags.
void encodeBody(Encoder& e, const SignatureData& v);
void decodeBody(Decoder& d, SignatureData& v);
void encodeBody(Encoder& e, const SignedSoftwareCertificate& v);
void decodeBody(Decoder& d, SignedSoftwareCertificate& v);
void encodeBody(Encoder& e, const AnonymousIdentityToken& v);
void decodeBody(Decoder& d, AnonymousIdentityToken& v);
void encodeBody(Encoder& e, const UserNameIdentityToken& v);
void decodeBody(Decoder& d, UserNameIdentityToken& v);
void encodeBody(Encoder& e, const CreateSessionRequest& v);
void decodeBody(Decoder& d, CreateSessionRequest& v);
void encodeBody(Encoder& e, const CreateSessionResponse& v);
void decodeBody(Decoder& d, CreateSessionResponse& v);
void encodeBody(Encoder& e, const ActivateSessionRequest& v);
void decodeBody(Decoder& d, ActivateSessionRequest& v);
void encodeBody(Encoder& e, const ActivateSessionResponse& v);
void decodeBody(Decoder& d, ActivateSessionResponse& v);
void encodeBody(Encoder& e, const CloseSessionRequest& v);
void decodeBody(Decoder& d, CloseSessionRequest& v);
void encodeBody(Encoder& e, const CloseSessionResponse& v);
void decodeBody(Decoder& d, CloseSessionResponse& v);

}  // namespace opcua
