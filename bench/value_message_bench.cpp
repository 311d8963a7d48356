// One cycle's value message of a 100-node group, from the decoded read
// results to the JSON text, with the load scenario's mix of OPC UA types
// under the "Int16" rule: as a JsonObject filled member by member and then
// written (the way a cycle with an unreadable node still goes), and written
// straight from the results (the way a complete cycle goes).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "service/convert_value.h"
#include "service/value_message.h"
#include "utils/json/json_writer.h"

namespace {

constexpr int kNodes = 100;

std::vector<velmora::OpcuaNode> endpoints() {
  std::vector<velmora::OpcuaNode> nodes;
  for (int i = 0; i < kNodes; ++i) nodes.push_back({"v" + std::to_string(i), "Int16", "", ""});
  return nodes;
}

// Boolean, SByte, Byte, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float,
// Double, String, DateTime and ByteString, in turn.
std::vector<opcua::DataValue> results() {
  std::vector<opcua::DataValue> values;
  for (int i = 0; i < kNodes; ++i) {
    opcua::DataValue value;
    value.hasValue = true;
    switch (i % 14) {
      case 0: value.value = opcua::Variant::scalar(true); break;
      case 1: value.value = opcua::Variant::scalar(int8_t(-5)); break;
      case 2: value.value = opcua::Variant::scalar(uint8_t(200)); break;
      case 3: value.value = opcua::Variant::scalar(int16_t(-1234)); break;
      case 4: value.value = opcua::Variant::scalar(uint16_t(60000)); break;
      case 5: value.value = opcua::Variant::scalar(int32_t(-123456)); break;
      case 6: value.value = opcua::Variant::scalar(uint32_t(4000000000u)); break;
      case 7: value.value = opcua::Variant::scalar(int64_t(-1234567890123)); break;
      case 8: value.value = opcua::Variant::scalar(uint64_t(1234567890123)); break;
      case 9: value.value = opcua::Variant::scalar(3.25f); break;
      case 10: value.value = opcua::Variant::scalar(2.718281828); break;
      case 11: value.value = opcua::Variant::scalar(std::string("Feeder line 3")); break;
      case 12: value.value = opcua::Variant::scalar(opcua::DateTime::fromUnixNanos(1740830405250000000)); break;
      default: value.value = opcua::Variant::scalar(opcua::ByteString{{1, 2, 3, 4}}); break;
    }
    values.push_back(std::move(value));
  }
  return values;
}

const auto kTime = std::chrono::system_clock::from_time_t(1740830405);

void BM_ValueMessageAsObject(benchmark::State& state) {
  const auto nodes = endpoints();
  const auto values = results();
  for (auto _ : state) {
    velmora::JsonObject message;
    message["timestamp"] = std::string("2025-03-01T13:00:05+01:00");
    for (size_t i = 0; i < nodes.size(); ++i)
      message[nodes[i].title] = velmora::convertValue(nodes[i], values[i].value);
    std::string text = velmora::writeJson(message);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_ValueMessageAsObject);

void BM_ValueMessageText(benchmark::State& state) {
  const velmora::ValueMessageLayout layout(endpoints());
  const auto values = results();
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    velmora::ValueMessage(layout, values, kTime).appendJson(buffer);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_ValueMessageText);

}  // namespace
