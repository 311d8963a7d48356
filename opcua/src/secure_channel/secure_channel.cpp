/*
 * Runs the channel's token life cycle and moves messages through it. encodeOpenRequest stores a
 * fresh client nonce, and completeOpen combines it with the server's to derive the keys of a new
 * token; encodeMessage needs such a token. On receive, a chunk is opened, matched to the channel,
 * checked for its sequence number and then added to the partial message of its request. The mutex
 * is held for short copies of the token state and while a token is installed, but not during
 * sealing or opening of chunks.
 */
#include "secure_channel/secure_channel.h"

#include <algorithm>

#include "services/message.h"
#include "transport/status_error.h"

namespace opcua {
namespace {

// Tokens kept for receiving after a renewal.
constexpr size_t kMaxPreviousTokens = 2;
// Sequence numbers wrap to a value below 1024 after UInt32 max - 1024.
constexpr uint32_t kSequenceWrapLimit = 4294966271u;

}  // namespace

SecureChannel::SecureChannel(std::shared_ptr<const SecurityPolicy> policy, MessageSecurityMode mode,
                             TransportLimits limits)
    : policy_(std::move(policy)), mode_(mode), limits_(limits) {}

uint32_t SecureChannel::channelId() const {
  std::lock_guard lock(mutex_);
  return channelId_;
}

bool SecureChannel::hasToken() const {
  std::lock_guard lock(mutex_);
  return current_.has_value();
}

// The counter is atomic, so callers need no lock. After UInt32 max it wraps to 0, which is skipped
// by drawing a second value.
uint32_t SecureChannel::nextRequestId() {
  uint32_t id = nextRequestId_.fetch_add(1);
  if (id == 0) id = nextRequestId_.fetch_add(1);  // 0 is never used
  return id;
}

Result<std::vector<Bytes>> SecureChannel::encodeOpenRequest(OpenSecureChannelRequest request, uint32_t requestId) {
  auto nonce = policy_->generateNonce();
  if (!nonce.ok()) return nonce.error();
  request.securityMode = mode_;
  request.clientNonce = ByteString{*nonce, false};
  auto body = opcua::encodeMessage(request);
  if (!body.ok()) return body.error();
  // The opening request is sealed as a single Final chunk and is never split.
  if (body->size() > maxAsymmetricBodySize(mode_, *policy_, limits_.sendChunkSize)) {
    return statusError(status::BadRequestTooLarge, "OpenSecureChannel request does not fit one chunk");
  }
  uint32_t channelId = 0;
  {
    // completeOpen derives keys from this nonce, so it is stored before the request can leave. The
    // channel ID is still 0 on the first opening and the existing one on a renewal.
    std::lock_guard lock(mutex_);
    clientNonce_ = std::move(*nonce);
    channelId = channelId_;
  }
  ChunkAddress at{MessageType::Open, ChunkType::Final, channelId, nextSequenceNumber_, requestId};
  auto chunk = sealAsymmetricChunk(at, *body, mode_, *policy_);
  if (!chunk.ok()) return chunk.error();
  nextSequenceNumber_ = nextSequenceNumber_ >= kSequenceWrapLimit ? 1 : nextSequenceNumber_ + 1;
  std::vector<Bytes> chunks;
  chunks.push_back(std::move(*chunk));
  return chunks;
}

Result<std::vector<Bytes>> SecureChannel::encodeMessage(MessageType type, uint32_t requestId, ByteView body) {
  std::optional<Token> token;
  uint32_t channelId = 0;
  {
    std::lock_guard lock(mutex_);
    // Copying the token shares ownership of its keys, so a renewal on the receiving thread cannot
    // free them while chunks are being sealed. All chunks of the message use this one token.
    token = current_;
    channelId = channelId_;
  }
  if (!token) return statusError(status::BadSecureChannelClosed, "no security token");
  if (limits_.sendMaxMessageSize != 0 && body.size() > limits_.sendMaxMessageSize) {
    return statusError(status::BadRequestTooLarge, "the request is larger than the server's message size limit");
  }
  size_t perChunk = maxSymmetricBodySize(mode_, *token->keys, limits_.sendChunkSize);
  if (perChunk == 0) return statusError(status::BadInternalError, "chunk size too small for the security overhead");
  // An empty body still needs one chunk. Otherwise the division rounds up: 20000 bytes at 8135 per
  // chunk make 3 chunks, the last with 3730 bytes.
  size_t count = body.empty() ? 1 : (body.size() + perChunk - 1) / perChunk;
  if (limits_.sendMaxChunkCount != 0 && count > limits_.sendMaxChunkCount) {
    return statusError(status::BadRequestTooLarge, "the request needs more chunks than the server accepts");
  }
  std::vector<Bytes> chunks;
  chunks.reserve(count);
  // Counted in a local variable and stored back only after all chunks are sealed, so a failure
  // halfway uses up no numbers and leaves no gap.
  uint32_t sequence = nextSequenceNumber_;
  for (size_t i = 0; i < count; ++i) {
    size_t offset = i * perChunk;
    ByteView part = body.subspan(offset, std::min(perChunk, body.size() - offset));
    ChunkAddress at{type, i + 1 == count ? ChunkType::Final : ChunkType::Intermediate, channelId, sequence, requestId};
    auto chunk = sealSymmetricChunk(at, token->id, part, mode_, *token->keys);
    if (!chunk.ok()) return chunk.error();
    chunks.push_back(std::move(*chunk));
    sequence = sequence >= kSequenceWrapLimit ? 1 : sequence + 1;
  }
  nextSequenceNumber_ = sequence;
  return chunks;
}

// The first number received is accepted as it is, since there is nothing to compare it with. OPN,
// MSG and CLO chunks share this one sequence.
Error SecureChannel::checkSequenceNumber(uint32_t number) {
  if (lastSequenceNumber_) {
    uint32_t last = *lastSequenceNumber_;
    bool next = number == last + 1;
    // After 4294966272, for example, both 4294966273 and any number from 0 to 1023 are accepted.
    bool wrapped = last > kSequenceWrapLimit && number < 1024;
    if (!next && !wrapped) {
      return statusError(status::BadSequenceNumberInvalid,
                         "sequence number " + std::to_string(number) + " after " + std::to_string(last));
    }
  }
  lastSequenceNumber_ = number;
  return {};
}

Result<std::optional<ReceivedMessage>> SecureChannel::receiveChunk(ByteView chunk, const Awaited& awaited) {
  auto header = parseChunkHeader(chunk, static_cast<uint32_t>(chunk.size()));
  if (!header.ok()) return header.error();
  // An error message has no security header or sequence number, so it is handled before any of
  // those are read.
  if (header->messageType == MessageType::Error) return errorMessageToError(chunk.subspan(kChunkHeaderSize));

  uint32_t channelId = 0;
  Result<OpenedChunk> opened = openChunk(chunk, header->messageType, channelId);
  if (!opened.ok()) return opened.error();
  if (opened->address.channelId != channelId) {
    return statusError(status::BadSecureChannelIdInvalid,
                       "chunk for channel " + std::to_string(opened->address.channelId));
  }
  // Comes after the security checks, so that a chunk that fails them cannot move the sequence. It
  // comes before assembly, so that chunks of messages nobody awaits are counted too.
  if (auto err = checkSequenceNumber(opened->address.sequenceNumber)) return err;
  return assemble(std::move(*opened), awaited);
}

Result<OpenedChunk> SecureChannel::openChunk(ByteView chunk, MessageType type, uint32_t& channelId) {
  if (type == MessageType::Open) {
    Result<OpenedChunk> opened = openAsymmetricChunk(chunk, mode_, *policy_);
    std::lock_guard lock(mutex_);
    // Before the first token there is no known ID, so the chunk's own is taken and the caller's
    // comparison passes; completeOpen sets the ID that later chunks must match.
    channelId = channelId_ != 0 ? channelId_ : (opened.ok() ? opened->address.channelId : 0);
    return opened;
  }
  if (type != MessageType::Message && type != MessageType::Close) {
    return statusError(status::BadTcpMessageTypeInvalid, "unexpected message type");
  }
  auto tokenId = peekTokenId(chunk);
  if (!tokenId.ok()) return tokenId.error();
  // Shared ownership keeps the keys alive once the lock is released and decryption begins.
  std::shared_ptr<const ChannelKeys> keys;
  {
    std::lock_guard lock(mutex_);
    channelId = channelId_;
    if (current_ && current_->id == *tokenId) keys = current_->keys;
    for (const auto& t : previous_) {
      if (t.id == *tokenId) keys = t.keys;
    }
  }
  if (!keys) return statusError(status::BadSecureChannelTokenUnknown, "token " + std::to_string(*tokenId));
  return openSymmetricChunk(chunk, mode_, *keys);
}

size_t SecureChannel::partialBytes() const {
  size_t held = 0;
  for (const auto& [id, partial] : partials_) held += partial.body.size();
  return held;
}

Result<std::optional<ReceivedMessage>> SecureChannel::assemble(OpenedChunk chunk, const Awaited& awaited) {
  uint32_t requestId = chunk.address.requestId;
  auto it = partials_.find(requestId);
  if (!awaited(requestId)) {
    // Never asked for, or its caller gave up waiting: nothing of it is kept.
    if (it != partials_.end()) partials_.erase(it);
    return std::optional<ReceivedMessage>();
  }
  if (it == partials_.end()) {
    // Before another message starts, the partial ones nobody awaits any
    // more are let go.
    std::erase_if(partials_, [&](const auto& entry) { return !awaited(entry.first); });
    it = partials_.emplace(requestId, Partial{chunk.address.type, {}, 0, {}}).first;
  }
  Partial& partial = it->second;
  if (partial.type != chunk.address.type) {
    return statusError(status::BadTcpMessageTypeInvalid, "chunks of one message with different types");
  }

  // An abort ends the message whatever has arrived so far. Its body holds an error instead of
  // response data, and the collected part is discarded.
  if (chunk.address.chunkType == ChunkType::Abort) {
    ReceivedMessage message{partial.type, requestId, {}, errorMessageToError(chunk.body)};
    partials_.erase(it);
    return std::optional<ReceivedMessage>(std::move(message));
  }
  // Once a limit is broken the entry stays until the final or abort chunk, so that later chunks
  // are not mistaken for a new message. The channel itself goes on.
  if (!partial.failure) {
    ++partial.chunks;
    if (limits_.receiveMaxChunkCount != 0 && partial.chunks > limits_.receiveMaxChunkCount) {
      partial.failure = statusError(status::BadResponseTooLarge, "the response has more chunks than we accept");
    } else if (limits_.receiveMaxMessageSize != 0 &&
               partial.body.size() + chunk.body.size() > limits_.receiveMaxMessageSize) {
      partial.failure = statusError(status::BadResponseTooLarge, "the response is larger than we accept");
    }
    if (partial.failure) {
      // Swapping with an empty buffer gives the memory back; clear() would keep the capacity.
      Bytes().swap(partial.body);
    } else {
      partial.body.insert(partial.body.end(), chunk.body.begin(), chunk.body.end());
    }
  }
  if (chunk.address.chunkType != ChunkType::Final) return std::optional<ReceivedMessage>();
  // `failure` is empty for a complete message. After a broken limit it is passed on as the abort
  // error, with an empty body.
  ReceivedMessage message{partial.type, requestId, std::move(partial.body), partial.failure};
  partials_.erase(it);
  return std::optional<ReceivedMessage>(std::move(message));
}

Error SecureChannel::completeOpen(ByteView responseBody, Clock::time_point now) {
  auto response = decodeResponse<OpenSecureChannelResponse>(responseBody);
  if (!response.ok()) return response.error();
  const ChannelSecurityToken& token = response->securityToken;
  std::lock_guard lock(mutex_);
  // The first response sets the channel ID; a renewal must repeat it.
  if (token.channelId == 0 || (channelId_ != 0 && token.channelId != channelId_)) {
    return statusError(status::BadSecureChannelIdInvalid, "the server changed the channel ID");
  }
  const Bytes& serverNonce = response->serverNonce.data;
  if (mode_ != MessageSecurityMode::None && serverNonce.size() != policy_->nonceLength()) {
    return statusError(status::BadNonceInvalid, "server nonce of " + std::to_string(serverNonce.size()) + " bytes");
  }
  // Derived before any token state changes, so on failure the current token stays in use.
  auto keys = policy_->deriveKeys(clientNonce_, serverNonce);
  if (!keys.ok()) return keys.error();
  // The server may still send chunks under the old token after a renewal, so its keys are kept for
  // receiving. A third old token pushes out the oldest.
  if (current_) {
    previous_.push_back(*current_);
    if (previous_.size() > kMaxPreviousTokens) previous_.erase(previous_.begin());
  }
  current_ = Token{token.tokenId, std::shared_ptr<const ChannelKeys>(std::move(*keys))};
  channelId_ = token.channelId;
  // A lifetime of 0 would renew without pause; a second is the least.
  uint32_t lifetime = std::max<uint32_t>(token.revisedLifetime, 1000);
  // Widened to 64 bits because three times a large lifetime would overflow 32. A lifetime of
  // 3600000 ms renews after 2700000 ms, and the minimum of 1000 ms after 750 ms.
  renewAt_ = now + std::chrono::milliseconds(static_cast<int64_t>(lifetime) * 3 / 4);
  return {};
}

std::optional<SecureChannel::Clock::time_point> SecureChannel::renewalTime() const {
  std::lock_guard lock(mutex_);
  return renewAt_;
}

}  // namespace opcua
