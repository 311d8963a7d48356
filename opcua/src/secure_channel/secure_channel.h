// One secure channel: its security token(s), sequence numbers, request IDs,
// chunk splitting on send and chunk assembly on receive. It never touches a
// socket: the client feeds it received chunks and writes the chunks it
// returns.
//
// Threads: the encode* functions are called under the client's send lock
// (sequence numbers must leave in order); receiveChunk and completeOpen on
// the one receiving thread (or the connecting thread before that starts).
// The token state they share is guarded inside.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "opcua/error.h"
#include "opcua/services.h"
#include "secure_channel/chunk_security.h"
#include "secure_channel/security_policy.h"
#include "services/secure_channel_messages.h"
#include "transport/handshake.h"

namespace opcua {

// A whole message received on the channel.
struct ReceivedMessage {
  MessageType type = MessageType::Message;
  uint32_t requestId = 0;
  Bytes body;   // the encoded response (type ID and fields)
  Error abort;  // set when the server aborted the message or it broke our limits
};

class SecureChannel {
 public:
  using Clock = std::chrono::steady_clock;

  SecureChannel(std::shared_ptr<const SecurityPolicy> policy, MessageSecurityMode mode, TransportLimits limits);

  const SecurityPolicy& policy() const { return *policy_; }
  std::shared_ptr<const SecurityPolicy> sharedPolicy() const { return policy_; }
  MessageSecurityMode mode() const { return mode_; }
  const TransportLimits& limits() const { return limits_; }
  uint32_t channelId() const;
  bool hasToken() const;
  uint32_t nextRequestId();

  // The chunk(s) of an OpenSecureChannel request (a new client nonce each
  // time). `request.clientNonce` and `securityMode` are filled in here.
  Result<std::vector<Bytes>> encodeOpenRequest(OpenSecureChannelRequest request, uint32_t requestId);
  // The chunks of a MSG (or CLO) message with `body`. Fails with
  // BadRequestTooLarge when the body breaks the server's message size or
  // chunk count; nothing is then sent and the channel stays usable.
  Result<std::vector<Bytes>> encodeMessage(MessageType type, uint32_t requestId, ByteView body);

  // Whether an answer to `requestId` is still awaited: a request sent on
  // this channel whose caller has not given up.
  using Awaited = std::function<bool(uint32_t requestId)>;
  // Takes one received chunk (OPN, MSG or CLO; header included). Gives the
  // whole message once its final chunk is in. An error means the channel
  // cannot go on (bad security, sequence gap, unknown token, ...).
  // Chunks of a message nobody awaits are checked and dropped at once, and
  // partial messages whose callers gave up are let go, so at most
  // receiveMaxMessageSize bytes per awaited request are held.
  Result<std::optional<ReceivedMessage>> receiveChunk(ByteView chunk, const Awaited& awaited);
  // Bytes held in partial messages; on the receiving thread, like receiveChunk.
  size_t partialBytes() const;

  // Installs the token of an OpenSecureChannel response (the body of a
  // ReceivedMessage of type Open): checks it, derives its keys, and plans
  // the renewal at 75 % of its lifetime from `now`.
  Error completeOpen(ByteView responseBody, Clock::time_point now);
  // When the current token should be renewed; nullopt without a token.
  std::optional<Clock::time_point> renewalTime() const;

 private:
  struct Token {
    uint32_t id = 0;
    std::shared_ptr<const ChannelKeys> keys;
  };
  struct Partial {
    MessageType type = MessageType::Message;
    Bytes body;
    uint32_t chunks = 0;
    Error failure;  // the message broke a limit; its chunks are dropped
  };

  Error checkSequenceNumber(uint32_t number);
  // Checks and opens one OPN, MSG or CLO chunk; `channelId` gets the channel
  // it must belong to.
  Result<OpenedChunk> openChunk(ByteView chunk, MessageType type, uint32_t& channelId);
  Result<std::optional<ReceivedMessage>> assemble(OpenedChunk chunk, const Awaited& awaited);

  std::shared_ptr<const SecurityPolicy> policy_;
  MessageSecurityMode mode_;
  TransportLimits limits_;
  std::atomic<uint32_t> nextRequestId_{1};
  uint32_t nextSequenceNumber_ = 1;  // send side (under the client's send lock)

  mutable std::mutex mutex_;  // guards the token state below
  uint32_t channelId_ = 0;
  Bytes clientNonce_;
  std::optional<Token> current_;
  std::vector<Token> previous_;  // still accepted on receive
  std::optional<Clock::time_point> renewAt_;

  // receive side (receiving thread only)
  std::optional<uint32_t> lastSequenceNumber_;
  std::map<uint32_t, Partial> partials_;
};

}  // namespace opcua
