// What the hooks count: plain atomics, written on the gateway's threads and
// read when the endpoint is scraped. Internal to the metrics library.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "metrics/metrics.h"

namespace velmora::metrics {

// A histogram of durations with fixed bucket bounds (seconds). Each bucket
// counts the observations up to its bound and above the one before; the
// total counts every observation, the sum is kept in nanoseconds.
class DurationHistogram {
 public:
  static constexpr size_t kMaxBounds = 16;

  explicit DurationHistogram(std::vector<double> boundsSeconds);
  void observe(std::chrono::nanoseconds value);

  struct Snapshot {
    std::vector<double> bounds;
    std::vector<uint64_t> cumulative;  // one per bound
    uint64_t count = 0;
    double sumSeconds = 0;
  };
  Snapshot snapshot() const;

 private:
  std::vector<double> bounds_;
  std::vector<int64_t> boundsNanos_;
  std::array<std::atomic<uint64_t>, kMaxBounds + 1> buckets_{};  // the last: above every bound
  std::atomic<uint64_t> sumNanos_{0};
};

struct Instruments {
  Instruments();

  std::atomic<uint64_t> readsGood{0};
  std::atomic<uint64_t> readsBad{0};
  DurationHistogram readDuration;
  std::array<std::atomic<uint64_t>, 3> publishes{};  // by PublishResult
  std::atomic<bool> opcuaConnected{false};
  std::atomic<bool> mqttConnected{false};
  std::atomic<uint64_t> opcuaReconnects{0};
  std::array<std::array<std::atomic<uint64_t>, 5>, 2> handshakes{};  // by HandshakeKind, HandshakeOutcome
  std::atomic<uint64_t> valueGroups{0};
  DurationHistogram cycleLag;
  DurationHistogram publishDelay;
};

}  // namespace velmora::metrics
