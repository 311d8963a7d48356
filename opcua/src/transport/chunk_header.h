// The 8-byte header that starts every message chunk of opc.tcp:
// message type (3 ASCII bytes), chunk type ('F' final, 'C' continued,
// 'A' abort), and the chunk's total size including this header.
#pragma once

#include <cstdint>
#include <span>

#include "opcua/error.h"

namespace opcua {

enum class MessageType : uint8_t { Hello, Acknowledge, Error, ReverseHello, Open, Message, Close };
enum class ChunkType : uint8_t { Final, Intermediate, Abort };

inline constexpr size_t kChunkHeaderSize = 8;
// The smallest buffer size either side may announce.
inline constexpr uint32_t kMinBufferSize = 8192;

struct ChunkHeader {
  MessageType messageType = MessageType::Message;
  ChunkType chunkType = ChunkType::Final;
  uint32_t size = 0;
};

// Parses and checks a header: known message and chunk types, 'F' for the
// connection messages, a size no smaller than the header and no larger than
// `maxChunkSize`. The error carries BadTcpMessageTypeInvalid or
// BadTcpMessageTooLarge.
Result<ChunkHeader> parseChunkHeader(std::span<const uint8_t> bytes, uint32_t maxChunkSize);

// Writes a header into the first 8 bytes of `out`.
void writeChunkHeader(std::span<uint8_t> out, MessageType type, ChunkType chunk, uint32_t size);

}  // namespace opcua
