// Endpoint URLs, chunk headers, framing of the byte stream and the
// Hello/Acknowledge negotiation.
#include <gtest/gtest.h>

#include "opcua/status_codes.h"
#include "secure_channel/security_policy.h"
#include "services/transport_messages.h"
#include "transport/endpoint_url.h"
#include "transport/frame_reader.h"
#include "transport/handshake.h"

namespace opcua {
namespace {

TEST(TransportTest, EndpointUrls) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: invalid
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"opc.tcp://localhost:4840", "localhost", 4840, ""},
      {"opc.tcp://10.0.0.5:48010/UA/Server", "10.0.0.5", 48010, "/UA/Server"},
      {"OPC.TCP://plc", "plc", 4840, ""},
      {"opc.tcp://[::1]:4841/x", "::1", 4841, "/x"},
      {"opc.tcp://[::1]", "::1", 4840, ""},
      {"http://plc:4840", nullptr, 0, ""},
      {"opc.tcp://", nullptr, 0, ""},
      {"opc.tcp://:4840", nullptr, 0, ""},
      {"opc.tcp://plc:", nullptr, 0, ""},
      {"opc.tcp://plc:0", nullptr, 0, ""},
      {"opc.tcp://plc:65536", nullptr, 0, ""},
      {"opc.tcp://plc:48a0", nullptr, 0, ""},
      {"opc.tcp://[::1:4840", nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parseEndpointUrl(c.url);
    if (c.host == nullptr) {
      // ASSERT rather than EXPECT, because reading error() on the next line needs a failed result.
      ASSERT_FALSE(url.ok());
      EXPECT_NE(url.error().message().find(c.url), std::string::npos) << "the error names the URL";
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().message();
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

// Builds the eight header bytes: four characters of type and chunk kind, then the size in
// little-endian order, so 300 (0x12C) becomes 2C 01 00 00. The size is only declared, never
// compared with the bytes present, which lets tests announce chunks that are longer or shorter
// than what they send. `typeAndChunk` must hold at least four characters.
Bytes header(const char* typeAndChunk, uint32_t size) {
  Bytes b(typeAndChunk, typeAndChunk + 4);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return b;
}

TEST(TransportTest, ChunkHeaders) {
  struct Case {
    const char* bytes;
    uint32_t size;
    uint32_t status;  // 0: valid
  };
  // The limit passed below is 8192, so 8192 is the largest size accepted and 8193 the first
  // refused. Size 7 is less than the eight-byte header itself. The intermediate kind C is valid
  // for MSG but not for ACK.
  const Case cases[] = {
      {"MSGF", 100, 0},
      {"MSGC", 100, 0},
      {"MSGA", 100, 0},
      {"OPNF", 8192, 0},
      {"CLOF", 24, 0},
      {"ACKF", 28, 0},
      {"ERRF", 16, 0},
      {"MSGF", 8193, status::BadTcpMessageTooLarge},
      {"MSGF", 0xFFFFFFFFu, status::BadTcpMessageTooLarge},
      {"MSGF", 7, status::BadTcpMessageTypeInvalid},
      {"MSGX", 100, status::BadTcpMessageTypeInvalid},
      {"ACKC", 28, status::BadTcpMessageTypeInvalid},
      {"FOOF", 100, status::BadTcpMessageTypeInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytes) + " " + std::to_string(c.size));
    auto parsed = parseChunkHeader(header(c.bytes, c.size), 8192);
    if (c.status != 0) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().status(), c.status);
    } else {
      ASSERT_TRUE(parsed.ok()) << parsed.error().message();
      EXPECT_EQ(parsed->size, c.size);
    }
  }
  EXPECT_FALSE(parseChunkHeader(Bytes{'M', 'S', 'G'}, 8192).ok()) << "truncated";
}

TEST(TransportTest, FrameReaderJoinsSplitChunksAndRefusesOversizeAtTheHeader) {
  Bytes first = header("MSGF", 20);
  // Fills the chunk up to its declared size: 8 header bytes and 12 body bytes of value 1. The
  // second chunk uses value 2, so bytes taken from the wrong chunk would show.
  first.resize(20, 1);
  Bytes second = header("MSGF", 12);
  second.resize(12, 2);
  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());

  FrameReader reader(8192);
  // The 32 bytes arrive as ten pieces of 3 and a last one of 2. Bytes 18 to 20 come together, so
  // one piece holds the end of the first chunk and the start of the second.
  for (size_t i = 0; i < stream.size(); i += 3) {  // dribbled in 3-byte pieces
    reader.append(ByteView(stream).subspan(i, std::min<size_t>(3, stream.size() - i)));
  }
  auto a = reader.next();
  auto b = reader.next();
  auto none = reader.next();
  // ok() says that the stream is valid so far, and the inner value says whether a whole chunk was
  // there. The contents are compared only after all three calls, so the first result must stay
  // readable while later ones are taken.
  ASSERT_TRUE(a.ok() && *a && b.ok() && *b && none.ok());
  EXPECT_EQ(Bytes((*a)->begin(), (*a)->end()), first);
  EXPECT_EQ(Bytes((*b)->begin(), (*b)->end()), second);
  EXPECT_FALSE(*none);

  FrameReader hostile(8192);
  hostile.append(header("MSGF", 1u << 30));  // only the header has arrived
  auto refused = hostile.next();
  ASSERT_FALSE(refused.ok()) << "refused before waiting for a gigabyte";
  EXPECT_EQ(refused.error().status(), status::BadTcpMessageTooLarge);
}

// Feeds `stream` to a reader the way the receiving thread does (each piece
// read straight into the reader's buffer, every whole chunk taken before the
// next read) in pieces that end at `cuts`; returns the chunks, or the error.
Result<std::vector<Bytes>> readInPieces(ByteView stream, const std::vector<size_t>& cuts, uint32_t maxChunk) {
  FrameReader reader(maxChunk);
  std::vector<Bytes> chunks;
  size_t from = 0;
  // Each cut is an offset from the start of the stream, so the cuts must ascend and stay within
  // it. Bytes after the last cut are not fed, which is why callers end the list with the stream's
  // size.
  for (size_t cut : cuts) {
    // A piece must fit into the space asked for, as the copy does not check it. Only the bytes
    // named in commit() count as received; two equal cuts commit zero bytes.
    auto room = reader.space(64 * 1024);
    std::copy(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.begin() + static_cast<std::ptrdiff_t>(cut),
              room.begin());
    reader.commit(cut - from);
    from = cut;
    for (;;) {
      auto chunk = reader.next();
      if (!chunk.ok()) return chunk.error();
      if (!*chunk) break;
      // Copied out before the next space() call, since the reader may then reuse the memory behind
      // the chunk.
      chunks.emplace_back((*chunk)->begin(), (*chunk)->end());
    }
  }
  return chunks;
}

TEST(TransportTest, FrameReaderGivesTheSameChunksHoweverTheStreamIsCut) {
  std::vector<Bytes> sent;
  // 337 bytes in total. Size 8 is a chunk without a body and size 9 has a single body byte, the
  // two smallest cases.
  for (uint32_t size : {20u, 8u, 300u, 9u}) {
    Bytes chunk = header("MSGC", size);
    // The value depends on position and chunk size, so shifted or swapped bytes are noticed. The
    // first body byte is 76 for size 20 (8 * 7 + 20) and 100 for size 300 (356 cut to eight bits).
    for (uint32_t i = kChunkHeaderSize; i < size; ++i) chunk.push_back(static_cast<uint8_t>(i * 7 + size));
    sent.push_back(chunk);
  }
  Bytes stream;
  for (const auto& chunk : sent) stream.insert(stream.end(), chunk.begin(), chunk.end());

  auto whole = readInPieces(stream, {stream.size()}, 8192);  // all responses in one read
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, sent);
  // Cut 0 makes the first read empty and cut 337 the second, so reads that bring nothing are
  // covered too.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {  // one cut at every byte boundary
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto two = readInPieces(stream, {cut, stream.size()}, 8192);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(*two, sent);
  }
  std::vector<size_t> bytewise;  // one byte per read
  for (size_t i = 1; i <= stream.size(); ++i) bytewise.push_back(i);
  auto dribbled = readInPieces(stream, bytewise, 8192);
  ASSERT_TRUE(dribbled.ok());
  EXPECT_EQ(*dribbled, sent);
}

TEST(TransportTest, FrameReaderRefusesBadSizesAndWaitsForTruncatedChunks) {
  Bytes good = header("MSGF", 12);
  good.resize(12, 5);
  struct Case {
    const char* name;
    Bytes follows;    // what comes after a good chunk, in the same read
    uint32_t status;  // 0: no error, the reader waits for more
  };
  // A header alone, declaring exactly the reader's limit of 300; the body is added in the loop.
  Bytes atLimit = header("MSGF", 300);
  const Case cases[] = {
      {"larger than the negotiated chunk size", header("MSGF", 301), status::BadTcpMessageTooLarge},
      {"hostile size", header("MSGF", 0xFFFFFFFFu), status::BadTcpMessageTooLarge},
      {"smaller than its header", header("MSGF", 7), status::BadTcpMessageTypeInvalid},
      {"unknown type", header("XYZF", 12), status::BadTcpMessageTypeInvalid},
      {"truncated", Bytes(atLimit.begin(), atLimit.end()), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = good;
    stream.insert(stream.end(), c.follows.begin(), c.follows.end());
    // The stream grows from 20 to 311 bytes. Once the good chunk of 12 is taken, 299 of the 300
    // declared bytes remain.
    if (c.status == 0) stream.resize(stream.size() + 300 - kChunkHeaderSize - 1, 0);  // one byte short
    FrameReader reader(300);
    reader.append(stream);
    auto first = reader.next();
    ASSERT_TRUE(first.ok() && *first);
    EXPECT_EQ(Bytes((*first)->begin(), (*first)->end()), good) << "the good chunk before comes out first";
    auto second = reader.next();
    if (c.status == 0) {
      ASSERT_TRUE(second.ok());
      EXPECT_FALSE(*second) << "waits for the last byte";
      // The chunk already handed out no longer counts as buffered.
      EXPECT_EQ(reader.buffered(), 299u);
      reader.append(Bytes{0});
      auto completed = reader.next();
      ASSERT_TRUE(completed.ok() && *completed);
      EXPECT_EQ((*completed)->size(), 300u);
    } else {
      ASSERT_FALSE(second.ok());
      EXPECT_EQ(second.error().status(), c.status);
    }
  }
}

// Eight bytes are reserved in front and the body is encoded behind them. The header is written
// last because its size field covers the whole chunk, known only then.
Bytes ackChunk(AcknowledgeMessage ack) {
  Encoder e{Bytes(8)};
  encodeBody(e, ack);
  Bytes b = e.take();
  writeChunkHeader(b, MessageType::Acknowledge, ChunkType::Final, static_cast<uint32_t>(b.size()));
  return b;
}

TEST(TransportTest, HelloAndAcknowledgeNegotiateTheLimits) {
  HelloMessage hello;
  hello.receiveBufferSize = 65535;
  hello.sendBufferSize = 65535;
  hello.maxMessageSize = 1 << 24;
  hello.maxChunkCount = 0;
  hello.endpointUrl = "opc.tcp://plc:4840";
  auto bytes = encodeHello(hello);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 8), header("HELF", static_cast<uint32_t>(bytes->size())));
  // Header, five 32-bit fields, then the URL as a 32-bit length and its characters: 8 + 20 + 4 +
  // 18 = 50 bytes here.
  EXPECT_EQ(bytes->size(), 8u + 20 + 4 + hello.endpointUrl.size());

  // The values are protocol version, receive buffer, send buffer, largest message and chunk count.
  // The server's receive buffer limits what we send and its send buffer what we receive, so the
  // two change sides in the result.
  auto limits = handleHelloReply(hello, ackChunk({0, 16384, 8192, 100000, 10}));
  ASSERT_TRUE(limits.ok()) << limits.error().message();
  EXPECT_EQ(limits->sendChunkSize, 16384u) << "the server's receive buffer";
  EXPECT_EQ(limits->receiveChunkSize, 8192u) << "the server's send buffer";
  EXPECT_EQ(limits->sendMaxMessageSize, 100000u);
  EXPECT_EQ(limits->sendMaxChunkCount, 10u);
  EXPECT_EQ(limits->receiveMaxMessageSize, 1u << 24) << "our own limit for what we receive";

  // The server names 1048576 for both buffers, and the result stays at the 65535 of the Hello.
  auto capped = handleHelloReply(hello, ackChunk({0, 1 << 20, 1 << 20, 0, 0}));
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->sendChunkSize, 65535u) << "never beyond what we offered";
  EXPECT_EQ(capped->receiveChunkSize, 65535u);

  struct Bad {
    const char* name;
    Bytes chunk;
    uint32_t status;
  };
  Encoder err{Bytes(8)};
  encodeBody(err, ErrorMessage{status::BadTcpEndpointUrlInvalid, "no such endpoint"});
  Bytes errChunk = err.take();
  writeChunkHeader(errChunk, MessageType::Error, ChunkType::Final, static_cast<uint32_t>(errChunk.size()));
  Bytes truncated = ackChunk({0, 8192, 8192, 0, 0});
  truncated.resize(truncated.size() - 2);
  // The header is rewritten to the shortened length, so header and chunk agree and the failure
  // comes from decoding the body, not from a size mismatch.
  writeChunkHeader(truncated, MessageType::Acknowledge, ChunkType::Final, static_cast<uint32_t>(truncated.size()));
  // A server's Error message comes back with the status it carries; the other rows get a status
  // chosen on this side. The last row is a well-formed chunk of the wrong type.
  const Bad cases[] = {
      {"server error", errChunk, status::BadTcpEndpointUrlInvalid},
      {"buffer below 8192", ackChunk({0, 4096, 8192, 0, 0}), status::BadTcpMessageTypeInvalid},
      {"protocol version", ackChunk({1, 8192, 8192, 0, 0}), status::BadProtocolVersionUnsupported},
      {"truncated acknowledge", truncated, status::BadDecodingError},
      {"not an acknowledge", header("MSGF", 8), status::BadTcpMessageTypeInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = handleHelloReply(hello, c.chunk);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().status(), c.status) << result.error().message();
  }
}

}  // namespace
}  // namespace opcua
