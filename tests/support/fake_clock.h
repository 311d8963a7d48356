// A clock whose time moves only when told: sleeps return at once and move it
// forward by their length (and are recorded), Advance moves it for timers.
// Runs the 1-second polls, pauses and interval timers in milliseconds.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "service/clock.h"

namespace velmora::testing {

class FakeClock : public Clock {
 public:
  // Wall time at the start: 2025-03-01T12:00:00Z.
  static constexpr std::chrono::seconds kWallStart{1740830400};

  FakeClock();

  TimePoint now() const override;
  std::chrono::system_clock::time_point wallNow() const override;
  void sleepFor(Duration duration) override;
  // Wakes within a millisecond of real time to re-check; the fake time is
  // moved by Advance from another thread.
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override;

  void advance(Duration duration);
  // Time passed on this clock since it was made.
  Duration elapsed() const;
  // The lengths of the sleeps so far, in order.
  std::vector<Duration> sleeps() const;

 private:
  mutable std::mutex mutex_;
  TimePoint start_;
  Duration elapsed_{0};
  std::vector<Duration> sleeps_;
};

}  // namespace velmora::testing
