// The health probe's answers, and the histogram's buckets as a scrape shows them.
#include <gtest/gtest.h>

#include "metrics/health.h"
#include "metrics/instruments.h"

namespace velmora::metrics {
namespace {

using namespace std::chrono_literals;

// The table covers all four combinations. Bodies are compared as exact text, so the order of the
// keys and of the two reasons, OPC UA first, is fixed too.
TEST(Health, OkOnlyWhileBothConnectionsAreUp) {
  struct Case {
    bool opcua, mqtt;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {true, true, 200, R"({"status":"ok"})"},
      {true, false, 503, R"({"status":"unavailable","reason":"MQTT broker not connected"})"},
      {false, true, 503, R"({"status":"unavailable","reason":"OPC UA session not connected"})"},
      {false, false, 503,
       R"({"status":"unavailable","reason":"OPC UA session not connected; MQTT broker not connected"})"},
  };
  for (const auto& c : cases) {
    // Both arguments are bools, so swapping them would still compile; the two mixed rows would
    // catch it.
    const HealthAnswer answer = health(c.opcua, c.mqtt);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST(DurationHistogram, BucketsAreCumulativeWithBoundsInclusiveAndTheRestOnlyInTheCount) {
  DurationHistogram histogram({0.01, 0.1, 1});
  for (auto value : {0ms, 10ms, 11ms, 100ms, 999ms, 1000ms, 1001ms, 5000ms}) histogram.observe(value);
  histogram.observe(-3ms);  // a cycle started early counts as on time

  const DurationHistogram::Snapshot s = histogram.snapshot();
  EXPECT_EQ(s.bounds, (std::vector<double>{0.01, 0.1, 1}));
  // Up to 0.01 s: 0, 10 and -3 ms, so 3. Up to 0.1 s, 11 and 100 ms make it 5; up to 1 s, 999 and
  // 1000 ms make it 7.
  EXPECT_EQ(s.cumulative, (std::vector<uint64_t>{3, 5, 7}));
  EXPECT_EQ(s.count, 9u);
  // The eight values from 0 to 5000 ms add up to 8121 ms, so the -3 ms adds nothing and takes
  // nothing away.
  EXPECT_DOUBLE_EQ(s.sumSeconds, 8.121);
}

}  // namespace
}  // namespace velmora::metrics
