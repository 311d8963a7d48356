/*
 * Builds the client's Hello chunk and turns the server's answer into the limits of the connection.
 * The reply's header is checked first, and its message type then decides whether the body is read
 * as an Acknowledge or as an Error.
 */
#include "transport/handshake.h"

#include <algorithm>

#include "transport/status_error.h"

namespace opcua {

Result<std::vector<uint8_t>> encodeHello(const HelloMessage& hello) {
  // Eight bytes are held free for the header, which is written last because its size field needs
  // the encoded length.
  Encoder e{std::vector<uint8_t>(kChunkHeaderSize)};
  encodeBody(e, hello);
  if (!e.ok()) return e.error();
  auto bytes = e.take();
  writeChunkHeader(bytes, MessageType::Hello, ChunkType::Final, static_cast<uint32_t>(bytes.size()));
  return bytes;
}

Error errorMessageToError(std::span<const uint8_t> body) {
  Decoder d(body);
  ErrorMessage message;
  decodeBody(d, message);
  if (!d.ok()) return d.error();
  // An Error message must not come out as a success, so a code that is not bad is replaced.
  if (!StatusCode{message.error}.isBad()) return Error::fromStatus(status::BadTcpMessageTypeInvalid);
  return Error::fromStatus(message.error);
}

Result<TransportLimits> handleHelloReply(const HelloMessage& hello, std::span<const uint8_t> chunk) {
  auto header = parseChunkHeader(chunk, static_cast<uint32_t>(chunk.size()));
  if (!header.ok()) return header.error();
  auto body = chunk.subspan(kChunkHeaderSize);
  if (header->messageType == MessageType::Error) return errorMessageToError(body);
  if (header->messageType != MessageType::Acknowledge) return Error::fromStatus(status::BadTcpMessageTypeInvalid);

  Decoder d(body);
  AcknowledgeMessage ack;
  decodeBody(d, ack);
  d.expectEnd("Acknowledge");
  if (!d.ok()) return d.error();
  if (ack.protocolVersion != 0) return Error::fromStatus(status::BadProtocolVersionUnsupported);
  if (ack.receiveBufferSize < kMinBufferSize || ack.sendBufferSize < kMinBufferSize) {
    return statusError(status::BadTcpMessageTypeInvalid, "acknowledge with buffer sizes below 8192 bytes");
  }
  TransportLimits limits;
  // The directions cross: what we send is bounded by what the server receives. Offering 65536
  // against its 8192 gives 8192.
  limits.sendChunkSize = std::min(hello.sendBufferSize, ack.receiveBufferSize);
  limits.receiveChunkSize = std::min(hello.receiveBufferSize, ack.sendBufferSize);
  // Message limits are not combined by minimum; the receiving side's value applies.
  limits.sendMaxMessageSize = ack.maxMessageSize;
  limits.sendMaxChunkCount = ack.maxChunkCount;
  limits.receiveMaxMessageSize = hello.maxMessageSize;
  limits.receiveMaxChunkCount = hello.maxChunkCount;
  return limits;
}

}  // namespace opcua
