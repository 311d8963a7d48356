/*
 * Codes the messages that open, renew and close a secure channel. The open request and response
 * carry the two nonces from which a policy derives the keys of the token, and the response nests
 * that token between the protocol version and the server nonce. Closing messages consist of their
 * header alone.
 */
#include "services/secure_channel_messages.h"

#include "services/field_codec.h"

namespace opcua {

void encodeBody(Encoder& e, const ChannelSecurityToken& v) {
  e.writeUInt32(v.channelId);
  e.writeUInt32(v.tokenId);
  e.writeDateTime(v.createdAt);
  e.writeUInt32(v.revisedLifetime);
}

// Fills the token in place as part of the enclosing response, leaving the decoder right at the
// server nonce.
void decodeBody(Decoder& d, ChannelSecurityToken& v) {
  v.channelId = d.readUInt32();
  v.tokenId = d.readUInt32();
  v.createdAt = d.readDateTime();
  v.revisedLifetime = d.readUInt32();
}

void encodeBody(Encoder& e, const OpenSecureChannelRequest& v) {
  encodeBody(e, v.requestHeader);
  e.writeUInt32(v.clientProtocolVersion);
  e.writeEnum(v.requestType);
  e.writeEnum(v.securityMode);
  // Policy None has nonces of length 0, so this field then travels as null (length -1) and not as
  // an empty byte string.
  writeOptionalByteString(e, v.clientNonce);
  e.writeUInt32(v.requestedLifetime);
}

void decodeBody(Decoder& d, OpenSecureChannelRequest& v) {
  decodeBody(d, v.requestHeader);
  v.clientProtocolVersion = d.readUInt32();
  v.requestType = d.readEnum<SecurityTokenRequestType>();
  v.securityMode = d.readEnum<MessageSecurityMode>();
  v.clientNonce = d.readByteString();
  v.requestedLifetime = d.readUInt32();
}

void encodeBody(Encoder& e, const OpenSecureChannelResponse& v) {
  encodeBody(e, v.responseHeader);
  e.writeUInt32(v.serverProtocolVersion);
  encodeBody(e, v.securityToken);
  writeOptionalByteString(e, v.serverNonce);
}

void decodeBody(Decoder& d, OpenSecureChannelResponse& v) {
  decodeBody(d, v.responseHeader);
  v.serverProtocolVersion = d.readUInt32();
  // The token has no length or type ID in front of it; its four fields follow the protocol version
  // directly.
  decodeBody(d, v.securityToken);
  v.serverNonce = d.readByteString();
}

// With no fields of their own, these bodies differ on the wire just by the encoding ID written
// before them.
void encodeBody(Encoder& e, const CloseSecureChannelRequest& v) { encodeBody(e, v.requestHeader); }
void decodeBody(Decoder& d, CloseSecureChannelRequest& v) { decodeBody(d, v.requestHeader); }
void encodeBody(Encoder& e, const CloseSecureChannelResponse& v) { encodeBody(e, v.responseHeader); }
void decodeBody(Decoder& d, CloseSecureChannelResponse& v) { decodeBody(d, v.responseHeader); }

}  // namespace opcua
