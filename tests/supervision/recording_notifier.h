// A service manager that records what the gateway tells it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "supervision/notifier.h"

namespace velmora::supervision::testing {

// One mutex guards the list, because notify may run on a watchdog thread while the test reads.
class RecordingNotifier : public Notifier {
 public:
  void notify(const std::string& state) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(state);
    changed_.notify_all();
  }

  // Returns a copy, so the caller can inspect it while more messages arrive.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  size_t count(const std::string& state) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& m : messages_) n += m == state ? 1 : 0;
    return n;
  }
  // Waits until `state` has been sent `n` times.
  bool waitFor(const std::string& state, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so messages already sent count too. It
    // tallies them itself because count() would lock the mutex already held here. The result is
    // false if fewer than n arrived in time.
    return changed_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const auto& m : messages_) seen += m == state ? 1 : 0;
      return seen >= n;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> messages_;
};

}  // namespace velmora::supervision::testing
