/*
 * Codes the messages that create, activate and close a session, along with the signatures,
 * certificates and identity tokens they carry. Creating a session yields the authentication token
 * for later request headers and a server nonce; activation then sends the client's signature and
 * the user's identity. Identity tokens are first wrapped into an ExtensionObject, so the
 * activation codec handles them without knowing their type. Optional strings and byte strings go
 * out as null when empty.
 */
#include "services/session_messages.h"

#include "services/field_codec.h"

namespace opcua {

namespace {

// Encodes the token on its own into a byte buffer and labels it with the token's encoding ID,
// which is how the receiver learns which kind of token the body holds. Token needs an encodeBody
// overload and a kBinaryEncodingId.
template <class Token>
ExtensionObject wrapToken(const Token& token) {
  Encoder e;
  encodeBody(e, token);
  ExtensionObject out;
  out.typeId = NodeId(0, Token::kBinaryEncodingId);
  out.encoding = ExtensionObject::Encoding::Binary;
  out.body = e.take();
  return out;
}

}  // namespace

ExtensionObject toExtensionObject(const AnonymousIdentityToken& token) { return wrapToken(token); }
ExtensionObject toExtensionObject(const UserNameIdentityToken& token) { return wrapToken(token); }

// With policy None both the algorithm URI and the signature are empty, so the structure still
// takes its place as two null fields of 4 bytes each.
void encodeBody(Encoder& e, const SignatureData& v) {
  writeOptionalString(e, v.algorithm);
  writeOptionalByteString(e, v.signature);
}

void decodeBody(Decoder& d, SignatureData& v) {
  v.algorithm = d.readString();
  v.signature = d.readByteString();
}

void encodeBody(Encoder& e, const SignedSoftwareCertificate& v) {
  writeOptionalByteString(e, v.certificateData);
  writeOptionalByteString(e, v.signature);
}

void decodeBody(Decoder& d, SignedSoftwareCertificate& v) {
  v.certificateData = d.readByteString();
  v.signature = d.readByteString();
}

void encodeBody(Encoder& e, const AnonymousIdentityToken& v) { writeOptionalString(e, v.policyId); }
void decodeBody(Decoder& d, AnonymousIdentityToken& v) { v.policyId = d.readString(); }

void encodeBody(Encoder& e, const UserNameIdentityToken& v) {
  writeOptionalString(e, v.policyId);
  writeOptionalString(e, v.userName);
  // The password is written as the bytes given; any encryption must be done before this call, with
  // the algorithm named in the last field.
  writeOptionalByteString(e, v.password);
  writeOptionalString(e, v.encryptionAlgorithm);
}

void decodeBody(Decoder& d, UserNameIdentityToken& v) {
  v.policyId = d.readString();
  v.userName = d.readString();
  v.password = d.readByteString();
  v.encryptionAlgorithm = d.readString();
}

void encodeBody(Encoder& e, const CreateSessionRequest& v) {
  encodeBody(e, v.requestHeader);
  // The client's full application description is sent here, unlike in an endpoint, where just the
  // URI and type are filled in.
  encodeBody(e, v.clientDescription);
  writeOptionalString(e, v.serverUri);
  writeOptionalString(e, v.endpointUrl);
  writeOptionalString(e, v.sessionName);
  writeOptionalByteString(e, v.clientNonce);
  writeOptionalByteString(e, v.clientCertificate);
  e.writeDouble(v.requestedSessionTimeout);
  e.writeUInt32(v.maxResponseMessageSize);
}

void decodeBody(Decoder& d, CreateSessionRequest& v) {
  decodeBody(d, v.requestHeader);
  decodeBody(d, v.clientDescription);
  v.serverUri = d.readString();
  v.endpointUrl = d.readString();
  v.sessionName = d.readString();
  v.clientNonce = d.readByteString();
  v.clientCertificate = d.readByteString();
  v.requestedSessionTimeout = d.readDouble();
  v.maxResponseMessageSize = d.readUInt32();
}

void encodeBody(Encoder& e, const CreateSessionResponse& v) {
  encodeBody(e, v.responseHeader);
  e.writeNodeId(v.sessionId);
  // This token, and not sessionId, identifies the session in the header of later requests.
  e.writeNodeId(v.authenticationToken);
  e.writeDouble(v.revisedSessionTimeout);
  writeOptionalByteString(e, v.serverNonce);
  writeOptionalByteString(e, v.serverCertificate);
  writeStructArray(e, v.serverEndpoints);
  writeStructArray(e, v.serverSoftwareCertificates);
  encodeBody(e, v.serverSignature);
  e.writeUInt32(v.maxRequestMessageSize);
}

void decodeBody(Decoder& d, CreateSessionResponse& v) {
  decodeBody(d, v.responseHeader);
  v.sessionId = d.readNodeId();
  v.authenticationToken = d.readNodeId();
  v.revisedSessionTimeout = d.readDouble();
  v.serverNonce = d.readByteString();
  v.serverCertificate = d.readByteString();
  // Uses the same lower bound of 40 bytes per endpoint as the GetEndpoints response.
  v.serverEndpoints = readStructArray<EndpointDescription>(d, 40, "ServerEndpoints");
  // Two byte strings, each at least its 4-byte length, make 8 bytes per certificate.
  v.serverSoftwareCertificates = readStructArray<SignedSoftwareCertificate>(d, 8, "ServerSoftwareCertificates");
  decodeBody(d, v.serverSignature);
  v.maxRequestMessageSize = d.readUInt32();
}

void encodeBody(Encoder& e, const ActivateSessionRequest& v) {
  encodeBody(e, v.requestHeader);
  encodeBody(e, v.clientSignature);
  writeStructArray(e, v.clientSoftwareCertificates);
  e.writeStringArray(v.localeIds);
  // Already wrapped by toExtensionObject, so anonymous and user-name tokens take the same path
  // here.
  e.writeExtensionObject(v.userIdentityToken);
  // Separate from clientSignature above: this one belongs to the user token, that one to the
  // client application.
  encodeBody(e, v.userTokenSignature);
}

void decodeBody(Decoder& d, ActivateSessionRequest& v) {
  decodeBody(d, v.requestHeader);
  decodeBody(d, v.clientSignature);
  v.clientSoftwareCertificates = readStructArray<SignedSoftwareCertificate>(d, 8, "ClientSoftwareCertificates");
  v.localeIds = d.readStringArray("LocaleIds");
  // The token stays wrapped; a reader has to look at its typeId before decoding the body.
  v.userIdentityToken = d.readExtensionObject();
  decodeBody(d, v.userTokenSignature);
}

void encodeBody(Encoder& e, const ActivateSessionResponse& v) {
  encodeBody(e, v.responseHeader);
  // A fresh nonce for the next activation, replacing the one from the previous response.
  writeOptionalByteString(e, v.serverNonce);
  writeStatusCodes(e, v.results);
  writeDiagnosticInfos(e, v.diagnosticInfos);
}

void decodeBody(Decoder& d, ActivateSessionResponse& v) {
  decodeBody(d, v.responseHeader);
  v.serverNonce = d.readByteString();
  v.results = readStatusCodes(d);
  v.diagnosticInfos = readDiagnosticInfos(d);
}

void encodeBody(Encoder& e, const CloseSessionRequest& v) {
  encodeBody(e, v.requestHeader);
  // Tells the server whether the session's subscriptions end with it or are kept.
  e.writeBoolean(v.deleteSubscriptions);
}

void decodeBody(Decoder& d, CloseSessionRequest& v) {
  decodeBody(d, v.requestHeader);
  v.deleteSubscriptions = d.readBoolean();
}

// The response carries no more than its header, so the service result in it is the whole answer.
void encodeBody(Encoder& e, const CloseSessionResponse& v) { encodeBody(e, v.responseHeader); }
void decodeBody(Decoder& d, CloseSessionResponse& v) { decodeBody(d, v.responseHeader); }

}  // namespace opcua
