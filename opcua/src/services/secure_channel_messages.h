// OpenSecureChannel and CloseSecureChannel messages.
#pragma once

#include <cstdint>

#include "opcua/services.h"
#include "services/headers.h"

namespace opcua {

// Declares the messages for opening, renewing and closing a secure channel. Issue asks for a new
// channel and Renew for a new token on an existing one; both use the same request structure. The
// response returns the token and the server nonce, which together with the client nonce feeds the
// derivation of the symmetric keys. Closing needs just a header.
enum class SecurityTokenRequestType : uint32_t { Issue = 0, Renew = 1 };

// A renewal keeps channelId and brings a new tokenId, which tells messages under the old keys from
// those under the new.
struct ChannelSecurityToken {
  uint32_t channelId = 0;
  uint32_t tokenId = 0;
  DateTime createdAt;
  // The lifetime granted by the server, which may differ from the requested one; renewal has to be
  // timed by this value.
  uint32_t revisedLifetime = 0;  // milliseconds
};

struct OpenSecureChannelRequest {
  static constexpr uint32_t kBinaryEncodingId = 446;
  RequestHeader requestHeader;
  uint32_t clientProtocolVersion = 0;
  SecurityTokenRequestType requestType = SecurityTokenRequestType::Issue;
  MessageSecurityMode securityMode = MessageSecurityMode::None;
  ByteString clientNonce;
  // In milliseconds: 3600000 / 1000 = 3600 seconds, one hour.
  uint32_t requestedLifetime = 3600000;
};

struct OpenSecureChannelResponse {
  static constexpr uint32_t kBinaryEncodingId = 449;
  ResponseHeader responseHeader;
  uint32_t serverProtocolVersion = 0;
  ChannelSecurityToken securityToken;
  ByteString serverNonce;
};

struct CloseSecureChannelRequest {
  static constexpr uint32_t kBinaryEncodingId = 452;
  RequestHeader requestHeader;
};

struct CloseSecureChannelResponse {
  static constexpr uint32_t kBinaryEncodingId = 455;
  ResponseHeader responseHeader;
};

void encodeBody(Encoder& e, const ChannelSecurityToken& v);
void decodeBody(Decoder& d, ChannelSecurityToken& v);
void encodeBody(Encoder& e, const OpenSecureChannelRequest& v);
void decodeBody(Decoder& d, OpenSecureChannelRequest& v);
void encodeBody(Encoder& e, const OpenSecureChannelResponse& v);
void decodeBody(Decoder& d, OpenSecureChannelResponse& v);
void encodeBody(Encoder& e, const CloseSecureChannelRequest& v);
void decodeBody(Decoder& d, CloseSecureChannelRequest& v);
void encodeBody(Encoder& e, const CloseSecureChannelResponse& v);
void decodeBody(Decoder& d, CloseSecureChannelResponse& v);

}  // namespace opcua
