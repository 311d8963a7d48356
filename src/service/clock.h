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
  virtual TimePoint Now() const = 0;
  // Wall time: message timestamps.
  virtual std::chrono::system_clock::time_point WallNow() const = 0;
  // Blocks the caller for `duration`.
  virtual void SleepFor(Duration duration) = 0;
  // Blocks on `cv` (whose mutex `lock` holds) until `deadline` on this clock,
  // or earlier: on a notification or spuriously. Callers re-check their
  // condition and the time in a loop.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline) = 0;
};

// The real clocks of the system.
class SystemClock : public Clock {
 public:
  TimePoint Now() const override;
  std::chrono::system_clock::time_point WallNow() const override;
  void SleepFor(Duration duration) override;
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) override;
};

std::shared_ptr<Clock> NewSystemClock();

}  // namespace velmora
