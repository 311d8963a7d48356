// The OPC UA codec on the gateway's hot path: a group read of 1,000 nodes
// (encode the request, decode the response of 1,000 Doubles). The target is
// under 100 ns per decoded value; items_per_second gives values per second.
#include <benchmark/benchmark.h>

#include "services/attribute_messages.h"
#include "services/message.h"

namespace {

constexpr int kNodes = 1000;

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
    e.reserve(64 * 1024);
    opcua::encodeMessage(e, request);
    bytes = e.size();
    benchmark::DoNotOptimize(e.bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
  state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeReadRequest1000Nodes);

void BM_DecodeReadResponse1000Doubles(benchmark::State& state) {
  auto bytes = readResponseBytes();
  for (auto _ : state) {
    auto response = opcua::decodeResponse<opcua::ReadResponse>(bytes);
    if (!response.ok() || response->results.size() != kNodes) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
  state.counters["ns_per_value"] = benchmark::Counter(static_cast<double>(state.iterations() * kNodes),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeReadResponse1000Doubles);

}  // namespace
