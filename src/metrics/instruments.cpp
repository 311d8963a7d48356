#include "metrics/instruments.h"

#include <algorithm>
#include <cmath>

namespace velmora::metrics {

DurationHistogram::DurationHistogram(std::vector<double> boundsSeconds) : bounds_(std::move(boundsSeconds)) {
  // The bounds are this library's own constants: at most kMaxBounds, ascending.
  if (bounds_.size() > kMaxBounds) bounds_.resize(kMaxBounds);
  std::sort(bounds_.begin(), bounds_.end());
  for (double bound : bounds_) boundsNanos_.push_back(std::llround(bound * 1e9));
}

void DurationHistogram::observe(std::chrono::nanoseconds value) {
  const int64_t nanos = std::max<int64_t>(0, value.count());
  size_t bucket = 0;
  while (bucket < boundsNanos_.size() && nanos > boundsNanos_[bucket]) ++bucket;
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  sumNanos_.fetch_add(static_cast<uint64_t>(nanos), std::memory_order_relaxed);
}

DurationHistogram::Snapshot DurationHistogram::snapshot() const {
  Snapshot s;
  s.bounds = bounds_;
  uint64_t running = 0;
  for (size_t i = 0; i < bounds_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    s.cumulative.push_back(running);
  }
  s.count = running + buckets_[bounds_.size()].load(std::memory_order_relaxed);
  s.sumSeconds = static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9;
  return s;
}

Instruments::Instruments()
    // A read takes milliseconds on a LAN; the request time-out is 10 s.
    : readDuration({0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}),
      // A cycle starts up to 10 ms early (coalesced ticks count as on time);
      // late by a second or more means the workers are saturated.
      cycleLag({0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5, 10}),
      // Conversion, JSON and the socket write of one message: tens of
      // microseconds; 5 ms is the bound a message must leave within.
      publishDelay({0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.05, 0.25}) {}

}  // namespace velmora::metrics
