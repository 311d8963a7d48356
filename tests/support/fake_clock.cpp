/*
 * Keeps fake time as a fixed start plus an elapsed span, which sleepFor and advance lengthen and
 * both now and wallNow add to their own start, so the two times move in step under one mutex.
 */
#include "fake_clock.h"

namespace velmora::testing {

FakeClock::FakeClock() : start_(std::chrono::steady_clock::now()) {}

Clock::TimePoint FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return start_ + elapsed_;
}

std::chrono::system_clock::time_point FakeClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return std::chrono::system_clock::time_point(kWallStart) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

void FakeClock::sleepFor(Duration duration) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(duration);
  elapsed_ += duration;
}

// Ignores the deadline, so the caller must compare now() with it again after each wake.
void FakeClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint /*deadline*/) {
  cv.wait_for(lock, std::chrono::milliseconds(1));
}

void FakeClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  elapsed_ += duration;
}

Clock::Duration FakeClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return elapsed_;
}

std::vector<Clock::Duration> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace velmora::testing
