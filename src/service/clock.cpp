/*
 * Passes each call straight to the standard library's steady clock, system clock or sleep;
 * waitUntil drops the wait's result, so a caller learns of a timeout only by reading now() again.
 */
#include "service/clock.h"

#include <thread>

namespace velmora {

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

std::chrono::system_clock::time_point SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

void SystemClock::sleepFor(Duration duration) { std::this_thread::sleep_for(duration); }

void SystemClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) {
  cv.wait_until(lock, deadline);
}

std::shared_ptr<Clock> newSystemClock() { return std::make_shared<SystemClock>(); }

}  // namespace velmora
