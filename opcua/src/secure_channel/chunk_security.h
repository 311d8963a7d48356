// Sealing and opening of single message chunks: the security header, the
// sequence header, padding, signature and encryption as the mode asks.
// Symmetric chunks (MSG, CLO) use a token's ChannelKeys; asymmetric chunks
// (OPN) the policy's certificates and RSA keys.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "opcua/error.h"
#include "opcua/services.h"
#include "secure_channel/security_policy.h"
#include "transport/chunk_header.h"

namespace opcua {

// Message header (8) plus secure channel ID (4).
inline constexpr size_t kSecureHeaderSize = 12;
inline constexpr size_t kSequenceHeaderSize = 8;
inline constexpr size_t kSymmetricSecurityHeaderSize = 4;

struct ChunkAddress {
  MessageType type = MessageType::Message;
  ChunkType chunkType = ChunkType::Final;
  uint32_t channelId = 0;
  uint32_t sequenceNumber = 0;
  uint32_t requestId = 0;
};

// Largest body a chunk of `chunkSize` bytes can carry.
size_t maxSymmetricBodySize(MessageSecurityMode mode, const ChannelKeys& keys, size_t chunkSize);
size_t maxAsymmetricBodySize(MessageSecurityMode mode, const SecurityPolicy& policy, size_t chunkSize);

Result<Bytes> sealSymmetricChunk(const ChunkAddress& at, uint32_t tokenId, ByteView body, MessageSecurityMode mode,
                                 const ChannelKeys& keys);
Result<Bytes> sealAsymmetricChunk(const ChunkAddress& at, ByteView body, MessageSecurityMode mode,
                                  const SecurityPolicy& policy);

// A received chunk after its security was checked and removed.
struct OpenedChunk {
  ChunkAddress address;
  uint32_t tokenId = 0;  // symmetric chunks
  Bytes body;
};

// Reads the token ID of a symmetric chunk (before its keys are looked up).
Result<uint32_t> peekTokenId(ByteView chunk);
Result<OpenedChunk> openSymmetricChunk(ByteView chunk, MessageSecurityMode mode, const ChannelKeys& keys);
// Checks the asymmetric security header against `policy` (policy URI, the
// server's certificate, the thumbprint of ours) before opening.
Result<OpenedChunk> openAsymmetricChunk(ByteView chunk, MessageSecurityMode mode, const SecurityPolicy& policy);

}  // namespace opcua
