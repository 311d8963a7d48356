// The time source of the activities: monotonic time for timers, wall time for
// message timestamps, and sleeps. Tests swap in a fake so that the 1-second
// polls, the pauses and the interval timers run in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmora {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time: timers are measured on it.
  virtual TimePoint now() const = 0;
  // Wall time: message timestamps.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
  // Blocks the caller for `duration`.
  virtual void sleepFor(Duration duration) = 0;
  // Blocks on `cv` (whose mutex `lock` holds) until `deadline` on this clock,
  // or earlier: on a notification or spuriously. Callers re-check their
  // condition and the time in a loop.
  virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) = 0;
};

// The real clocks of the system.
class SystemClock : public Clock {
 public:
  TimePoint now() const override;
  std::chrono::system_clock::time_point wallNow() const override;
  void sleepFor(Duration duration) override;
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override;
};

std::shared_ptr<Clock> newSystemClock();

}  // namespace velmora
