// The OPC UA codec on the gateway's hot path: a group read of 1,000 nodes
// (encode the request, decode the response of 1,000 Doubles). The target is
// under 100 ns per decoded value; items_per_second gives values per second.
#include <benchmark/benchmark.h>

#include "secure_channel/secure_channel.h"
#include "services/attribute_messages.h"
#include "services/message.h"

namespace {

// The benchmark names below spell out 1000, so a change here calls for renaming them as well. The
// loops, the decode check and the item counts all follow this constant.
constexpr int kNodes = 1000;

// Builds a request with distinct string node IDs, ending in Value0 to Value999, so the encoder
// meets realistic text lengths rather than one repeated item.
opcua::ReadRequest readRequest() {
  opcua::ReadRequest r;
  r.requestHeader.authenticationToken = opcua::NodeId::fromString(1, "session-token");
  r.requestHeader.timestamp = opcua::DateTime::now();
  r.requestHeader.timeoutHint = 10000;
  for (int i = 0; i < kNodes; ++i) {
    r.nodesToRead.push_back(
        opcua::ReadValueId{opcua::NodeId::fromString(3, "\"Feeding\".\"System\".\"Value" + std::to_string(i) + "\""),
                           opcua::AttributeId::Value,
                           "",
                           {}});
  }
  return r;
}

// Encodes a response once, outside any timed loop. Each value carries a Double (0, 1.5, 3 and so
// on up to 1498.5) and a source timestamp, so decoding has to handle both fields per item.
std::vector<uint8_t> readResponseBytes() {
  opcua::ReadResponse r;
  r.responseHeader.timestamp = opcua::DateTime::now();
  for (int i = 0; i < kNodes; ++i) {
    opcua::DataValue v;
    v.hasValue = true;
    v.value = opcua::Variant::scalar(1.5 * i);
    v.hasSourceTimestamp = true;
    v.sourceTimestamp = opcua::DateTime::now();
    r.results.push_back(std::move(v));
  }
  return *opcua::encodeMessage(r);
}

void BM_EncodeReadRequest1000Nodes(benchmark::State& state) {
  auto request = readRequest();
  size_t bytes = 0;
  for (auto _ : state) {
    opcua::Encoder e;
    // A new encoder is made in each iteration, so its allocation is part of the measured time. An
    // item takes about 50 bytes, roughly 50,000 for the list, which fits in the 65,536 reserved
    // without regrowth.
    e.reserve(64 * 1024);
    opcua::encodeMessage(e, request);
    bytes = e.size();
    benchmark::DoNotOptimize(e.bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
  state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeReadRequest1000Nodes);

// The same request as the client sends it for a group: the items were
// encoded once, only the header is encoded per read.
void BM_EncodeReadRequestOverEncodedItems1000Nodes(benchmark::State& state) {
  auto whole = readRequest();
  opcua::EncodedItemsReadRequest request;
  request.requestHeader = whole.requestHeader;
  // Encoding happens before the timed loop. The request below only points at this object, so it
  // must outlive every use of the request.
  const opcua::EncodedReadItems items = opcua::EncodedReadItems::encode(whole.nodesToRead).value();
  request.nodesToRead = {&items};
  size_t bytes = 0;
  for (auto _ : state) {
    opcua::Encoder e;
    // Room for the item bytes plus 128 for what precedes them, so the buffer is sized from the
    // list instead of a fixed guess.
    e.reserve(128 + items.bytes().size());
    opcua::encodeMessage(e, request);
    bytes = e.size();
    benchmark::DoNotOptimize(e.bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
  state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeReadRequestOverEncodedItems1000Nodes);

void BM_DecodeReadResponse1000Doubles(benchmark::State& state) {
  auto bytes = readResponseBytes();
  for (auto _ : state) {
    auto response = opcua::decodeResponse<opcua::ReadResponse>(bytes);
    // ok() is tested first because the results may only be reached through a response that holds a
    // value.
    if (!response.ok() || response->results.size() != kNodes) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
  // The rate is values per second and kInvert turns it into seconds per value: 1,000,000 values in
  // 0.08 s give 80e-9, which the console prints as 80n.
  state.counters["ns_per_value"] = benchmark::Counter(static_cast<double>(state.iterations() * kNodes),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeReadResponse1000Doubles);

// Writes v at offset `at` in little-endian order, lowest byte first: 0x01020304 becomes 04 03 02
// 01. The caller must leave four bytes from `at` on, as nothing is checked here.
void putUInt32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One MSG chunk (security None) taken by the secure channel: header checks,
// token and sequence number, assembly into a whole message.
void BM_ReceiveMessageChunk(benchmark::State& state) {
  opcua::TransportLimits limits;
  limits.receiveChunkSize = 65536;
  opcua::SecureChannel channel(opcua::makeNonePolicy(), opcua::MessageSecurityMode::None, limits);
  opcua::OpenSecureChannelResponse opened;
  // Channel 5 and token 1 must equal the numbers written into the chunk below.
  opened.securityToken = {5, 1, opcua::DateTime::now(), 3600000};
  // completeOpen returns an error that converts to true when set, so this branch is the failure
  // path.
  if (channel.completeOpen(*opcua::encodeMessage(opened), opcua::SecureChannel::Clock::now())) {
    return state.SkipWithError("open failed");
  }
  const std::vector<uint8_t> body(1200, 0x42);
  // The 24 bytes are the type and size (8), then channel, token, sequence number and request (4
  // each). The size field therefore holds 1224, header included.
  std::vector<uint8_t> chunk(24 + body.size());
  // The F marks a final chunk, so each one completes a message by itself.
  std::copy_n("MSGF", 4, chunk.begin());
  putUInt32(chunk, 4, static_cast<uint32_t>(chunk.size()));
  putUInt32(chunk, 8, 5);   // channel
  putUInt32(chunk, 12, 1);  // token
  putUInt32(chunk, 20, 7);  // request
  std::copy(body.begin(), body.end(), chunk.begin() + 24);
  // Accepts any request number, so request 7 can be answered again in every iteration.
  const opcua::SecureChannel::Awaited awaited = [](uint32_t) { return true; };
  uint32_t sequence = 1;
  for (auto _ : state) {
    // Only the sequence number changes between iterations; the channel checks it, so resending the
    // same chunk unchanged would not do.
    putUInt32(chunk, 16, sequence++);
    auto message = channel.receiveChunk(chunk, awaited);
    // Two outcomes end the run: an error, or success without a complete message.
    if (!message.ok() || !*message) return state.SkipWithError("receive failed");
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_ReceiveMessageChunk);

}  // namespace
