// Writing a value message of 1,000 members, as the value export does for a
// large publishing group: a mix of converted integers, doubles, Booleans and
// texts, OPC UA values passed unchanged, and the timestamp.
#include <benchmark/benchmark.h>

#include <string>

#include "utils/json/json_writer.h"

namespace {

velmora::JsonObject valueMessage(int members) {
  velmora::JsonObject message;
  message["timestamp"] = std::string("2025-03-01T13:00:05+01:00");
  for (int i = 0; i < members - 1; ++i) {
    const std::string title = "Korlan" + std::to_string(i);
    switch (i % 6) {
      case 0: message[title] = int64_t{i * 37}; break;
      case 1: message[title] = 12.35 + i; break;
      case 2: message[title] = (i % 4) == 1; break;
      case 3: message[title] = std::string("Silo & Feeder <") + std::to_string(i) + ">"; break;
      case 4: message[title] = opcua::Variant::scalar(0.1f * static_cast<float>(i)); break;
      default: message[title] = opcua::Variant::scalar(int16_t(i % 300)); break;
    }
  }
  return message;
}

void BM_WriteValueMessage1000(benchmark::State& state) {
  const velmora::JsonObject message = valueMessage(1000);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = velmora::writeJson(message);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WriteValueMessage1000);

}  // namespace
