// The connection protocol's opening exchange: the client's Hello, the
// server's Acknowledge (or Error), and the limits both sides agreed on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "opcua/error.h"
#include "services/transport_messages.h"
#include "transport/chunk_header.h"

namespace opcua {

// The limits of one connection after Hello/Acknowledge. 0 means "no limit"
// for message sizes and chunk counts.
struct TransportLimits {
  uint32_t sendChunkSize = kMinBufferSize;     // largest chunk we may send
  uint32_t receiveChunkSize = kMinBufferSize;  // largest chunk we accept
  uint32_t sendMaxMessageSize = 0;             // the server's limit for our messages
  uint32_t sendMaxChunkCount = 0;
  uint32_t receiveMaxMessageSize = 0;  // our limit for the server's messages
  uint32_t receiveMaxChunkCount = 0;
};

// The Hello chunk (header and body).
Result<std::vector<uint8_t>> encodeHello(const HelloMessage& hello);

// Reads the server's answer to `hello`, a whole chunk (header included):
// an Acknowledge gives the negotiated limits, an Error its status's error,
// anything else BadTcpMessageTypeInvalid. Buffer sizes below 8192 bytes or a
// protocol version other than 0 are refused.
Result<TransportLimits> handleHelloReply(const HelloMessage& hello, std::span<const uint8_t> chunk);

// The status error of an Error message body (after the 8-byte header).
Error errorMessageToError(std::span<const uint8_t> body);

}  // namespace opcua
