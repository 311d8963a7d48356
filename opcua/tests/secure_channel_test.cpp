// The secure channel as scripted exchanges with a server side built from the
// same chunk primitives and the server's own keys: OpenSecureChannel under
// each mode with the real Basic256Sha256 policy, chunking both ways, token
// renewal, and the receive errors that must end the channel (or only the
// message).
#include "secure_channel/secure_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "crypto_test_identity.h"
#include "opcua/status_codes.h"
#include "services/message.h"
#include "services/transport_messages.h"

namespace opcua {
namespace {

using crypto::testing::testClientIdentity;
using crypto::testing::testServerIdentity;
using Clock = SecureChannel::Clock;

// The server side puts this ID into its token, and the client must then carry it in its chunks and
// refuse chunks with another one.
constexpr uint32_t kChannelId = 5;

// The two ends mirror each other: each has its own private key and the other's certificate.
struct Policies {
  std::shared_ptr<const SecurityPolicy> client;
  std::shared_ptr<const SecurityPolicy> server;  // the same policy seen from the server
};

// Failures throw because gtest's ASSERT macros work just in functions that return void. The URI is
// ignored for mode None.
Policies policiesFor(MessageSecurityMode mode, const std::string& uri = kSecurityPolicyBasic256Sha256Uri) {
  if (mode == MessageSecurityMode::None) return {makeNonePolicy(), makeNonePolicy()};
  const auto& c = testClientIdentity();
  const auto& s = testServerIdentity();
  auto client = makeSecurityPolicy(uri, {c.certificateDer, c.privateKeyPem, s.certificateDer});
  auto server = makeSecurityPolicy(uri, {s.certificateDer, s.privateKeyPem, c.certificateDer});
  if (!client.ok() || !server.ok()) throw std::runtime_error("test policies");
  return {std::move(client).value(), std::move(server).value()};
}

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17 and so on, repeating every 256 bytes. 4000 is no
// multiple of 256, so two neighbouring 4000-byte chunks joined in the wrong order change the
// result.
Bytes pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// Every request counts as awaited, unless a test says otherwise.
const SecureChannel::Awaited kAnyRequest = [](uint32_t) { return true; };

// Reads a little-endian field, so 05 00 00 00 gives 5. The caller makes sure that four bytes
// follow `at`. The tests read the chunk size at 4, the channel ID at 8, the token ID at 12 and the
// request ID at 20.
uint32_t le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The server's half of a channel: opens what the client sends, seals what it
// answers.
class ServerSide {
 public:
  ServerSide(MessageSecurityMode mode, Policies policies) : mode_(mode), policies_(std::move(policies)) {}

  // Reads the client's OPN chunk and answers it with token `tokenId`.
  Bytes answerOpen(const Bytes& chunk, uint32_t tokenId, uint32_t lifetimeMs = 600000) {
    // The request has to be opened first, since the answer needs two things from it: the client's
    // nonce for the keys and the request ID to echo.
    auto opened = openAsymmetricChunk(chunk, mode_, *policies_.server);
    if (!opened.ok()) throw std::runtime_error("server cannot open OPN: " + opened.error().message());
    auto request = decodeMessage<OpenSecureChannelRequest>(opened->body);
    if (!request.ok()) throw std::runtime_error("OPN body: " + request.error().message());
    // Kept so that tests can check the mode, nonce and request type the client sent.
    lastOpenRequest = *request;
    auto nonce = policies_.server->generateNonce();
    OpenSecureChannelResponse response;
    response.securityToken = ChannelSecurityToken{kChannelId, tokenId, DateTime::now(), lifetimeMs};
    response.serverNonce = ByteString{*nonce, nonce->empty()};
    // The server's keys: the nonces in the server's roles.
    keys_[tokenId] =
        std::shared_ptr<const ChannelKeys>(policies_.server->deriveKeys(*nonce, request->clientNonce.data).value());
    auto body = encodeMessage(response);
    // OPN answers and messages draw on one sequence counter. The client refuses a gap, so chunks
    // must be fed to it in the order they were sealed.
    ChunkAddress at{MessageType::Open, ChunkType::Final, kChannelId, sequence_++, opened->address.requestId};
    return sealAsymmetricChunk(at, *body, mode_, *policies_.server).value();
  }

  // The body of the client's message chunks, checked and joined.
  Bytes open(const std::vector<Bytes>& chunks, uint32_t tokenId) {
    Bytes body;
    for (const auto& c : chunks) {
      // A token that answerOpen never issued makes at() throw, which fails the test. Bodies are
      // joined in the order the chunks are given.
      auto opened = openSymmetricChunk(c, mode_, *keys_.at(tokenId));
      if (!opened.ok()) throw std::runtime_error("server cannot open MSG: " + opened.error().message());
      body.insert(body.end(), opened->body.begin(), opened->body.end());
    }
    return body;
  }

  // A response split into chunks of at most `per` body bytes.
  std::vector<Bytes> seal(uint32_t requestId, const Bytes& body, uint32_t tokenId, size_t per = 4000,
                          MessageType type = MessageType::Message) {
    std::vector<Bytes> chunks;
    // The check for an empty list makes an empty body still give one final chunk. 50000 bytes at
    // 4000 each give 13 chunks: twelve full ones and a final one of 2000.
    for (size_t offset = 0; offset < body.size() || chunks.empty(); offset += per) {
      size_t n = std::min(per, body.size() - offset);
      bool last = offset + n >= body.size();
      ChunkAddress at{type, last ? ChunkType::Final : ChunkType::Intermediate, kChannelId, sequence_++, requestId};
      chunks.push_back(
          sealSymmetricChunk(at, tokenId, ByteView(body).subspan(offset, n), mode_, *keys_.at(tokenId)).value());
    }
    return chunks;
  }

  // A reference, so that a test can skip numbers to make a gap, or take the next one for a chunk
  // it seals itself.
  uint32_t& sequence() { return sequence_; }
  OpenSecureChannelRequest lastOpenRequest;

 private:
  MessageSecurityMode mode_;
  Policies policies_;
  // The OPN answer therefore carries 100, and the client has to accept that as the start of the
  // server's numbering.
  uint32_t sequence_ = 100;
  // Keys stay here for each token issued, so after a renewal the server side can still seal under
  // the old token.
  std::map<uint32_t, std::shared_ptr<const ChannelKeys>> keys_;
};

// Chunks of 8192 bytes make messages of a few tens of kilobytes span several chunks. The other
// limits keep their defaults until a test changes them.
TransportLimits smallLimits() {
  TransportLimits limits;
  limits.sendChunkSize = 8192;
  limits.receiveChunkSize = 8192;
  return limits;
}

// A client channel opened against a ServerSide.
struct OpenedPair {
  // The constructor runs the whole OPN exchange. A step that breaks down throws, while the outcome
  // of completeOpen is left in openError for the test to assert on.
  explicit OpenedPair(MessageSecurityMode mode, TransportLimits limits = smallLimits(),
                      const std::string& policyUri = kSecurityPolicyBasic256Sha256Uri)
      : policies(policiesFor(mode, policyUri)), client(policies.client, mode, limits), server(mode, policies) {
    OpenSecureChannelRequest request;
    request.requestedLifetime = 600000;
    auto chunks = client.encodeOpenRequest(request, client.nextRequestId());
    // answerOpen takes a single chunk, so the request must fit in one.
    if (!chunks.ok() || chunks->size() != 1) throw std::runtime_error("OPN chunks");
    openChunk = (*chunks)[0];
    Bytes answer = server.answerOpen(openChunk, 1);
    auto message = client.receiveChunk(answer, kAnyRequest);
    if (!message.ok() || !*message) throw std::runtime_error("OPN answer: " + message.error().message());
    // This time goes into completeOpen, and the renewal time counts from it, so tests can compare
    // exactly.
    openedAt = Clock::now();
    openError = client.completeOpen((*message)->body, openedAt);
  }
  // Must stay ahead of client and server: members are initialised in the order they are declared,
  // and both are built from the policies.
  Policies policies;
  SecureChannel client;
  ServerSide server;
  Bytes openChunk;
  Clock::time_point openedAt;
  Error openError;
};

// Stops at the first error. Otherwise it returns what the last chunk gave, so a list should hold
// one message at most: a message completed by an earlier chunk would be overwritten.
Result<std::optional<ReceivedMessage>> feed(SecureChannel& channel, const std::vector<Bytes>& chunks,
                                            const SecureChannel::Awaited& awaited = kAnyRequest) {
  Result<std::optional<ReceivedMessage>> last = std::optional<ReceivedMessage>();
  for (const auto& c : chunks) {
    last = channel.receiveChunk(c, awaited);
    if (!last.ok()) return last;
  }
  return last;
}

class SecureChannelModes : public ::testing::TestWithParam<MessageSecurityMode> {};

TEST_P(SecureChannelModes, OpensAndExchangesChunkedMessagesBothWays) {
  MessageSecurityMode mode = GetParam();
  OpenedPair pair(mode);
  ASSERT_FALSE(pair.openError) << pair.openError.message();

  // OPN as sent: header, channel 0, the policy URI, the nonce and mode.
  const Bytes& opn = pair.openChunk;
  // Three letters of message type, then 'F' for a final chunk.
  EXPECT_EQ(std::string(opn.begin(), opn.begin() + 4), "OPNF");
  EXPECT_EQ(le32(opn, 4), opn.size());
  EXPECT_EQ(le32(opn, 8), 0u) << "no channel ID before the first token";
  EXPECT_EQ(pair.server.lastOpenRequest.securityMode, mode);
  EXPECT_EQ(pair.server.lastOpenRequest.clientNonce.data.size(), pair.policies.client->nonceLength());
  EXPECT_EQ(pair.client.channelId(), kChannelId);
  // 600000 ms * 0.75 = 450000 ms, counted from the time given to completeOpen.
  EXPECT_EQ(pair.client.renewalTime(), pair.openedAt + std::chrono::milliseconds(450000)) << "75 % of the lifetime";

  // Client to server: 60 kB in chunks no larger than the server accepts.
  Bytes request = pattern(60000);
  auto chunks = pair.client.encodeMessage(MessageType::Message, 9, request);
  ASSERT_TRUE(chunks.ok()) << chunks.error().message();
  // 60000 / 8192 is about 7.3, so even without headers the request needs eight chunks.
  ASSERT_GT(chunks->size(), 7u);
  for (size_t i = 0; i < chunks->size(); ++i) {
    const Bytes& c = (*chunks)[i];
    EXPECT_LE(c.size(), 8192u);
    // 'C' marks a chunk that more will follow, and just the last one carries 'F'.
    EXPECT_EQ(c[3], i + 1 == chunks->size() ? 'F' : 'C');
    EXPECT_EQ(le32(c, 12), 1u) << "token ID";
    // The request ID belongs to the encrypted part in this mode. The token ID at offset 12 stays
    // readable, since the receiver needs it to pick the keys.
    if (mode == MessageSecurityMode::SignAndEncrypt) continue;
    EXPECT_EQ(le32(c, 20), 9u) << "request ID in clear";
  }
  EXPECT_EQ(pair.server.open(*chunks, 1), request);
  if (mode == MessageSecurityMode::SignAndEncrypt) {
    const Bytes& first = (*chunks)[0];
    // The first 32 bytes of the body would appear in the first chunk if it went out in clear.
    Bytes probe(request.begin(), request.begin() + 32);
    EXPECT_EQ(std::search(first.begin(), first.end(), probe.begin(), probe.end()), first.end()) << "body encrypted";
  }

  // Server to client: 50 kB in 4 kB chunks gives one whole message.
  Bytes response = pattern(50000);
  // Reversed, the bytes run downwards, so the response cannot be mistaken for the request's
  // pattern.
  std::reverse(response.begin(), response.end());
  // The 13 chunks go in one at a time, and the last one has to yield the joined message.
  auto received = feed(pair.client, pair.server.seal(9, response, 1));
  ASSERT_TRUE(received.ok()) << received.error().message();
  ASSERT_TRUE(received->has_value());
  EXPECT_EQ((*received)->requestId, 9u);
  EXPECT_FALSE((*received)->abort);
  EXPECT_EQ((*received)->body, response);
}

// The name generator cuts 19 characters, the length of "MessageSecurityMode", off each mode's
// name. What remains must be a valid gtest name: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, SecureChannelModes,
                         ::testing::Values(MessageSecurityMode::None, MessageSecurityMode::Sign,
                                           MessageSecurityMode::SignAndEncrypt),
                         [](const auto& p) { return std::string(messageSecurityModeName(p.param)).substr(19); });

TEST(SecureChannelTest, RenewedTokenIsUsedForSendingAndBothAreAccepted) {
  OpenedPair pair(MessageSecurityMode::SignAndEncrypt);
  ASSERT_FALSE(pair.openError);
  OpenSecureChannelRequest renew;
  renew.requestType = SecurityTokenRequestType::Renew;
  auto chunks = pair.client.encodeOpenRequest(renew, pair.client.nextRequestId());
  ASSERT_TRUE(chunks.ok());
  // The first OPN carried channel ID 0; a renewal names the channel it renews.
  EXPECT_EQ(le32((*chunks)[0], 8), kChannelId) << "renewal on the open channel";
  auto message = pair.client.receiveChunk(pair.server.answerOpen((*chunks)[0], 2), kAnyRequest);
  ASSERT_TRUE(message.ok() && *message) << message.error().message();
  // The clock is passed in, so the test moves 400 s ahead without sleeping. That is still before
  // the first renewal time of 450 s.
  auto later = pair.openedAt + std::chrono::seconds(400);
  ASSERT_FALSE(pair.client.completeOpen((*message)->body, later));
  EXPECT_EQ(pair.server.lastOpenRequest.requestType, SecurityTokenRequestType::Renew);
  // The renewal time starts afresh from the second completeOpen: 400 + 450 = 850 s after opening.
  EXPECT_EQ(pair.client.renewalTime(), later + std::chrono::milliseconds(450000));

  auto sent = pair.client.encodeMessage(MessageType::Message, 20, pattern(100));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(le32((*sent)[0], 12), 2u) << "the new token secures what we send";
  EXPECT_EQ(pair.server.open(*sent, 2), pattern(100));

  // The server may still answer under the old token until it sees the new one.
  auto old = feed(pair.client, pair.server.seal(20, pattern(10), 1));
  ASSERT_TRUE(old.ok()) << old.error().message();
  // The sequence numbers run on across the change from token 1 to token 2, because the server side
  // has one counter for both.
  auto fresh = feed(pair.client, pair.server.seal(21, pattern(11), 2));
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  EXPECT_EQ((*fresh)->body, pattern(11));
}

// Received chunks that break the channel: each gives its status.
// The newer policies through the whole channel: the OPN exchange (RSA-OAEP
// blocks of their overhead, their signatures) and chunked symmetric messages.
class SecureChannelPolicies : public ::testing::TestWithParam<std::string> {};

TEST_P(SecureChannelPolicies, OpensAndExchangesEncryptedMessages) {
  OpenedPair pair(MessageSecurityMode::SignAndEncrypt, smallLimits(), GetParam());
  ASSERT_FALSE(pair.openError) << pair.openError.message();
  EXPECT_EQ(pair.client.channelId(), kChannelId);
  // 20000 bytes need at least three chunks of 8192, and the 30000-byte response is sealed in
  // eight, so both directions split and join under each policy.
  Bytes request = pattern(20000);
  auto chunks = pair.client.encodeMessage(MessageType::Message, 4, request);
  ASSERT_TRUE(chunks.ok()) << chunks.error().message();
  EXPECT_EQ(pair.server.open(*chunks, 1), request);
  Bytes response = pattern(30000);
  auto received = feed(pair.client, pair.server.seal(4, response, 1));
  ASSERT_TRUE(received.ok()) << received.error().message();
  ASSERT_TRUE(received->has_value());
  EXPECT_EQ((*received)->body, response);

  // A tampered chunk ends the channel with a security failure, not a crash.
  Bytes broken = pair.server.seal(1, pattern(300), 1)[0];
  // The decrypted chunk ends in a 32-byte HMAC-SHA256 signature. With CBC, changing a ciphertext
  // bit 20 bytes from the end garbles one block of that signature and flips a bit in the next, so
  // it no longer matches.
  broken[broken.size() - 20] ^= 1;
  auto result = pair.client.receiveChunk(broken, kAnyRequest);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().status(), status::BadSecurityChecksFailed);
}

INSTANTIATE_TEST_SUITE_P(Policies, SecureChannelPolicies,
                         ::testing::Values(kSecurityPolicyAes128Sha256RsaOaepUri, kSecurityPolicyAes256Sha256RsaPssUri),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           // Keeps what follows the '#' of the policy URI, because gtest does not
                           // allow characters such as ':' and '/' in test names.
                           return p.param.substr(p.param.find('#') + 1);
                         });

TEST(SecureChannelTest, BrokenChunksEndTheChannelWithTheirStatus) {
  struct Case {
    const char* name;
    MessageSecurityMode mode;
    // Gets a freshly opened pair and returns the chunk to feed, so it can seal with the pair's
    // keys and move its sequence counter.
    std::function<Bytes(OpenedPair&)> make;
    uint32_t status;
  };
  // 300 bytes fit in one chunk, so element 0 is the whole message, sealed with the next sequence
  // number.
  auto one = [](OpenedPair& p, uint32_t token = 1) { return p.server.seal(1, pattern(300), token)[0]; };
  const Case cases[] = {
      {"tampered signed chunk", MessageSecurityMode::Sign,
       [&](OpenedPair& p) {
         Bytes c = one(p);
         // The headers take 24 bytes in this mode, so byte 40 lies in the readable body. The
         // signature is what shows the change.
         c[40] ^= 1;
         return c;
       },
       status::BadSecurityChecksFailed},
      {"tampered encrypted chunk", MessageSecurityMode::SignAndEncrypt,
       [&](OpenedPair& p) {
         Bytes c = one(p);
         // This lies in the ciphertext, ahead of the last two 16-byte blocks. Decryption garbles
         // its block and flips a bit in the next, so the signature check fails.
         c[c.size() - 40] ^= 1;
         return c;
       },
       status::BadSecurityChecksFailed},
      {"encrypted part not whole blocks", MessageSecurityMode::SignAndEncrypt,
       [&](OpenedPair& p) {
         Bytes c = one(p);
         c.pop_back();
         // The size field is corrected to the shortened length, so the chunk fails for its
         // incomplete cipher block and not for a wrong size. Two bytes are enough, as the chunk is
         // far below 65536 bytes.
         c[4] = static_cast<uint8_t>(c.size());
         c[5] = static_cast<uint8_t>(c.size() >> 8);
         return c;
       },
       status::BadSecurityChecksFailed},
      {"sequence gap", MessageSecurityMode::None,
       [&](OpenedPair& p) {
         // The OPN answer used 100, so the client expects 101 and gets 106.
         p.server.sequence() += 5;
         return one(p);
       },
       status::BadSequenceNumberInvalid},
      {"unknown token", MessageSecurityMode::None,
       [&](OpenedPair& p) {
         Bytes c = one(p);
         // Changes the low byte of the token ID from 1 to 99, which was never issued. Mode None
         // has no signature, so the chunk gets as far as the token lookup.
         c[12] = 99;
         return c;
       },
       status::BadSecureChannelTokenUnknown},
      {"another channel", MessageSecurityMode::None,
       [&](OpenedPair& p) {
         Bytes c = one(p);
         // The low byte of the channel ID becomes 6 instead of 5.
         c[8] = kChannelId + 1;
         return c;
       },
       status::BadSecureChannelIdInvalid},
      {"server error message", MessageSecurityMode::None,
       [](OpenedPair&) {
         // Eight bytes are left free for the chunk header, which is written once the total size is
         // known. An error message has no channel ID, token or sequence number.
         Encoder e{Bytes(8)};
         encodeBody(e, ErrorMessage{status::BadTcpInternalError, "going down"});
         Bytes c = e.take();
         writeChunkHeader(c, MessageType::Error, ChunkType::Final, static_cast<uint32_t>(c.size()));
         return c;
       },
       status::BadTcpInternalError},
      {"acknowledge on an open channel", MessageSecurityMode::None,
       [](OpenedPair&) {
         // 8 bytes of header and 20 for the five 32-bit fields of an Acknowledge: the size is
         // right, so the message type is what gets refused.
         Bytes c(28);
         writeChunkHeader(c, MessageType::Acknowledge, ChunkType::Final, static_cast<uint32_t>(c.size()));
         return c;
       },
       status::BadTcpMessageTypeInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens its own pair, because an error ends the channel.
    OpenedPair pair(c.mode);
    ASSERT_FALSE(pair.openError);
    auto result = pair.client.receiveChunk(c.make(pair), kAnyRequest);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().status(), c.status) << result.error().message();
  }
}

TEST(SecureChannelTest, OpenResponseFromAnotherCertificateIsRefused) {
  auto policies = policiesFor(MessageSecurityMode::SignAndEncrypt);
  const auto& c = testClientIdentity();
  auto impostor = crypto::testing::makeTestIdentity(2048, "urn:test:impostor");
  // The impostor uses its own key but the client's real certificate, so the client can decrypt the
  // chunk and verify its signature. What gives it away is the sender's certificate, which is not
  // the one the client's policy was made with.
  auto impostorPolicy = makeBasic256Sha256Policy({impostor.certificateDer, impostor.privateKeyPem, c.certificateDer});
  ASSERT_TRUE(impostorPolicy.ok());
  SecureChannel client(policies.client, MessageSecurityMode::SignAndEncrypt, smallLimits());
  // The impostor can read nothing of ours, so it answers on its own.
  OpenSecureChannelResponse response;
  response.securityToken = ChannelSecurityToken{kChannelId, 1, DateTime::now(), 600000};
  response.serverNonce = ByteString{Bytes(32, 1), false};
  auto body = encodeMessage(response);
  ChunkAddress at{MessageType::Open, ChunkType::Final, kChannelId, 1, 1};
  auto chunk = sealAsymmetricChunk(at, *body, MessageSecurityMode::SignAndEncrypt, **impostorPolicy);
  ASSERT_TRUE(chunk.ok());
  auto result = client.receiveChunk(*chunk, kAnyRequest);
  ASSERT_FALSE(result.ok());
  // Not BadSecurityChecksFailed: the failure is the identity of the sender, not a damaged chunk.
  EXPECT_EQ(result.error().status(), status::BadCertificateInvalid);
}

TEST(SecureChannelTest, OversizedOrAbortedMessagesFailAloneAndTheChannelGoesOn) {
  TransportLimits limits = smallLimits();
  limits.receiveMaxMessageSize = 20000;
  limits.receiveMaxChunkCount = 3;
  OpenedPair pair(MessageSecurityMode::None, limits);
  ASSERT_FALSE(pair.openError);

  struct Case {
    const char* name;
    size_t size;
    size_t per;
  };
  // 30000 bytes at 8000 each pass 20000 with the third chunk (24000), before a fourth could break
  // the chunk count. 4000 bytes at 1000 each stay small but make four chunks where three are
  // allowed.
  for (const Case& c : {Case{"message size", 30000, 8000}, Case{"chunk count", 4000, 1000}}) {
    SCOPED_TRACE(c.name);
    auto result = feed(pair.client, pair.server.seal(3, pattern(c.size), 1, c.per));
    // receiveChunk succeeds and the refusal sits in the message's abort field, so it concerns one
    // request and the channel stays usable. It comes with the last chunk, whose result feed
    // returns.
    ASSERT_TRUE(result.ok()) << result.error().message();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->abort.status(), status::BadResponseTooLarge);
  }

  // An abort chunk from the server ends only its message.
  Encoder e;
  encodeBody(e, ErrorMessage{status::BadEncodingLimitsExceeded, "too big"});
  auto first = pair.server.seal(4, pattern(500), 1);
  // seal() makes final and intermediate chunks, so the abort is sealed by hand. It takes its
  // sequence number after the chunk sealed above, which is also the order in which they are fed.
  ChunkAddress at{MessageType::Message, ChunkType::Abort, kChannelId, pair.server.sequence()++, 4};
  auto keys = pair.policies.server->deriveKeys({}, {}).value();
  first[0][3] = 'C';  // make the sealed chunk an intermediate one
  auto abort = sealSymmetricChunk(at, 1, e.bytes(), MessageSecurityMode::None, *keys);
  auto aborted = feed(pair.client, {first[0], *abort});
  ASSERT_TRUE(aborted.ok()) << aborted.error().message();
  // The client passes on the status the server gave in the abort chunk.
  EXPECT_EQ((*aborted)->abort.status(), status::BadEncodingLimitsExceeded);

  // The sequence numbers run on through the refused and aborted messages, so this also shows that
  // their chunks were counted.
  auto fine = feed(pair.client, pair.server.seal(5, pattern(100), 1));
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ((*fine)->body, pattern(100));
}

// Only chunks of awaited requests are kept, each message within the size
// limit, so a server can make the client hold at most
// receiveMaxMessageSize bytes per awaited request.
TEST(SecureChannelTest, PartialMessagesAreHeldOnlyForAwaitedRequests) {
  TransportLimits limits = smallLimits();
  limits.receiveMaxMessageSize = 20000;
  OpenedPair pair(MessageSecurityMode::None, limits);
  ASSERT_FALSE(pair.openError);
  std::set<uint32_t> awaited = {5, 6};
  // Captures the set by reference, so later insertions and erasures count from the next chunk on.
  const SecureChannel::Awaited isAwaited = [&](uint32_t id) { return awaited.count(id) != 0; };
  // The chunks of `body` for `id` (4000 bytes each), the last one final only when `final`.
  auto chunksOf = [&](uint32_t id, const Bytes& body, bool final) {
    auto chunks = pair.server.seal(id, body, 1);
    for (size_t i = 0; i < chunks.size(); ++i) {
      // seal() marks the last chunk as final. Turning it into 'C' leaves the message open, as if
      // more chunks were to come.
      if (!final || i + 1 < chunks.size()) chunks[i][3] = 'C';  // policy None: the type is not signed
    }
    return chunks;
  };
  auto feedChunks = [&](uint32_t id, const Bytes& body, bool final) {
    auto result = feed(pair.client, chunksOf(id, body, final), isAwaited);
    if (!result.ok()) throw std::runtime_error(result.error().message());
    return std::move(*result);
  };

  // 40 request IDs never sent, 40 kB each, and a whole message for one of them.
  for (uint32_t id = 100; id < 140; ++id) EXPECT_FALSE(feedChunks(id, pattern(40000), false).has_value());
  // A complete message for an ID that is not awaited gives no message and no error.
  EXPECT_FALSE(feedChunks(101, pattern(100), true).has_value()) << "nobody awaits it";
  // 40 * 40000 = 1600000 bytes were fed, and nothing of them is kept.
  EXPECT_EQ(pair.client.partialBytes(), 0u);

  // Awaited requests are held; more than the size limit is not.
  const Bytes whole6 = pattern(12000);
  feedChunks(5, pattern(16000), false);
  feedChunks(6, Bytes(whole6.begin(), whole6.begin() + 8000), false);
  // 16000 + 8000 is above 20000, which is allowed because the limit holds for each message and not
  // for their sum.
  EXPECT_EQ(pair.client.partialBytes(), 24000u);
  feedChunks(5, pattern(8000), false);
  // Request 5 would have reached 24000 bytes, so its 16000 are released and the 8000 of request 6
  // remain.
  EXPECT_EQ(pair.client.partialBytes(), 8000u) << "request 5 broke the limit: its body is let go";

  // A caller that gives up: its partial message goes with its next chunk,
  // or when another message starts.
  awaited.insert({7, 8});
  feedChunks(8, pattern(10000), false);
  // 8000 for request 6 and 10000 for request 8.
  EXPECT_EQ(pair.client.partialBytes(), 18000u);
  awaited.erase(5);
  awaited.erase(8);
  // Request 5 is no longer awaited, so this chunk is dropped. The start of message 7 then clears
  // what was held for request 8.
  feedChunks(5, pattern(100), false);
  feedChunks(7, pattern(4000), false);
  // 18000 - 10000 for request 8 + 4000 for request 7 = 12000.
  EXPECT_EQ(pair.client.partialBytes(), 12000u);

  // Request 6 completes although chunks of other requests came in between, because partial bodies
  // are kept apart by request ID.
  auto done = feedChunks(6, Bytes(whole6.begin() + 8000, whole6.end()), true);
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(done->abort);
  EXPECT_EQ(done->body, whole6);
  // The finished message's 8000 bytes are gone, and the 4000 of request 7 remain.
  EXPECT_EQ(pair.client.partialBytes(), 4000u);
}

TEST(SecureChannelTest, RequestsBeyondTheServersLimitsAreRefusedBeforeSending) {
  TransportLimits limits = smallLimits();
  limits.sendMaxMessageSize = 10000;
  OpenedPair bySize(MessageSecurityMode::None, limits);
  auto tooBig = bySize.client.encodeMessage(MessageType::Message, 1, pattern(10001));
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.error().status(), status::BadRequestTooLarge);
  // Exactly 10000 bytes are allowed, and the refusal just before did not harm the channel.
  EXPECT_TRUE(bySize.client.encodeMessage(MessageType::Message, 2, pattern(10000)).ok());

  limits = smallLimits();
  limits.sendMaxChunkCount = 2;
  OpenedPair byCount(MessageSecurityMode::Sign, limits);
  // 20000 bytes need three chunks of 8192 where two are allowed.
  auto tooMany = byCount.client.encodeMessage(MessageType::Message, 1, pattern(20000));
  ASSERT_FALSE(tooMany.ok());
  EXPECT_EQ(tooMany.error().status(), status::BadRequestTooLarge);
}

TEST(SecureChannelTest, SendingWithoutATokenFails) {
  // completeOpen was never called, so there is no token to send under and no lifetime to derive a
  // renewal time from.
  SecureChannel channel(makeNonePolicy(), MessageSecurityMode::None, smallLimits());
  auto chunks = channel.encodeMessage(MessageType::Message, 1, pattern(10));
  ASSERT_FALSE(chunks.ok());
  EXPECT_EQ(chunks.error().status(), status::BadSecureChannelClosed);
  EXPECT_FALSE(channel.renewalTime().has_value());
}

}  // namespace
}  // namespace opcua
