/*
 * Converts between the 8-byte header in front of each chunk and its parts: three letters for the
 * message type, one for the chunk type and a little-endian UInt32 size. Both directions share the
 * kTypes table, so a new message type is added there once. Parsing refuses unknown letters and
 * sizes out of range before a caller can act on them.
 */
#include "transport/chunk_header.h"

#include <cstring>
#include <string>

#include "transport/status_error.h"

namespace opcua {
namespace {

struct TypeName {
  MessageType type;
  // Three letters and the terminating zero; only the three letters are compared or copied.
  char text[4];
};

constexpr TypeName kTypes[] = {
    {MessageType::Hello, "HEL"},        {MessageType::Acknowledge, "ACK"}, {MessageType::Error, "ERR"},
    {MessageType::ReverseHello, "RHE"}, {MessageType::Open, "OPN"},        {MessageType::Message, "MSG"},
    {MessageType::Close, "CLO"},
};

}  // namespace

Result<ChunkHeader> parseChunkHeader(std::span<const uint8_t> bytes, uint32_t maxChunkSize) {
  // Must come first, since the code below reads up to bytes[7].
  if (bytes.size() < kChunkHeaderSize) return Error::fromStatus(status::BadTcpMessageTypeInvalid);
  ChunkHeader h;
  bool known = false;
  for (const auto& t : kTypes) {
    if (std::memcmp(bytes.data(), t.text, 3) == 0) {
      h.messageType = t.type;
      known = true;
    }
  }
  if (!known) return Error::fromStatus(status::BadTcpMessageTypeInvalid);
  switch (bytes[3]) {
    case 'F': h.chunkType = ChunkType::Final; break;
    case 'C': h.chunkType = ChunkType::Intermediate; break;
    case 'A': h.chunkType = ChunkType::Abort; break;
    default: return Error::fromStatus(status::BadTcpMessageTypeInvalid);
  }
  // Hello, Acknowledge, Error and ReverseHello cannot be split or aborted, so for them only 'F' is
  // valid.
  bool secured = h.messageType == MessageType::Open || h.messageType == MessageType::Message ||
                 h.messageType == MessageType::Close;
  if (!secured && h.chunkType != ChunkType::Final) return Error::fromStatus(status::BadTcpMessageTypeInvalid);
  // Lowest byte first: 00 00 01 00 is 65536. Each byte is widened before its shift to keep the top
  // one out of a signed int's sign bit.
  h.size = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
           static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
  // The size counts the header itself, so a smaller value would make the body length negative.
  if (h.size < kChunkHeaderSize) return Error::fromStatus(status::BadTcpMessageTypeInvalid);
  if (h.size > maxChunkSize) return Error::fromStatus(status::BadTcpMessageTooLarge);
  return h;
}

// `out` must have room for 8 bytes, and `size` is that of the whole chunk, header included.
void writeChunkHeader(std::span<uint8_t> out, MessageType type, ChunkType chunk, uint32_t size) {
  for (const auto& t : kTypes) {
    if (t.type == type) std::memcpy(out.data(), t.text, 3);
  }
  out[3] = chunk == ChunkType::Final ? 'F' : chunk == ChunkType::Intermediate ? 'C' : 'A';
  out[4] = static_cast<uint8_t>(size);
  out[5] = static_cast<uint8_t>(size >> 8);
  out[6] = static_cast<uint8_t>(size >> 16);
  out[7] = static_cast<uint8_t>(size >> 24);
}

}  // namespace opcua
