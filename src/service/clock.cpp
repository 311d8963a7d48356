#include "service/clock.h"

#include <thread>

namespace velmora {

Clock::TimePoint SystemClock::Now() const { return std::chrono::steady_clock::now(); }

std::chrono::system_clock::time_point SystemClock::WallNow() const {
  return std::chrono::system_clock::now();
}

void SystemClock::SleepFor(Duration duration) { std::this_thread::sleep_for(duration); }

void SystemClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            TimePoint deadline) {
  cv.wait_until(lock, deadline);
}

std::shared_ptr<Clock> NewSystemClock() { return std::make_shared<SystemClock>(); }

}  // namespace velmora
