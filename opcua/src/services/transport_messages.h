// The bodies of the connection protocol's Hello, Acknowledge and Error
// messages (after the 8-byte message header, which the transport writes).
#pragma once

#include <cstdint>
#include <string>

#include "encoding/decoder.h"
#include "encoding/encoder.h"

namespace opcua {

struct HelloMessage {
  uint32_t protocolVersion = 0;
  uint32_t receiveBufferSize = 65535;
  uint32_t sendBufferSize = 65535;
  uint32_t maxMessageSize = 0;  // 0: no limit
  uint32_t maxChunkCount = 0;   // 0: no limit
  std::string endpointUrl;
};

struct AcknowledgeMessage {
  uint32_t protocolVersion = 0;
  uint32_t receiveBufferSize = 0;
  uint32_t sendBufferSize = 0;
  uint32_t maxMessageSize = 0;
  uint32_t maxChunkCount = 0;
};

struct ErrorMessage {
  uint32_t error = 0;  // a status code
  std::string reason;
};

void encodeBody(Encoder& e, const HelloMessage& v);
void decodeBody(Decoder& d, HelloMessage& v);
void encodeBody(Encoder& e, const AcknowledgeMessage& v);
void decodeBody(Decoder& d, AcknowledgeMessage& v);
void encodeBody(Encoder& e, const ErrorMessage& v);
void decodeBody(Decoder& d, ErrorMessage& v);

}  // namespace opcua
