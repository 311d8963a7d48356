/*
 * Checks the heartbeats and pets the service manager in one loop on one thread, so that a stall
 * ends the petting.
 */
#include "supervision/watchdog.h"

#include <algorithm>

#include "utils/logger/log.h"

namespace velmora::supervision {

WatchdogTiming timingFor(std::chrono::microseconds interval) {
  // At least a millisecond between pets: a nonsensical interval of a few
  // microseconds must not make the thread spin.
  const auto pet = std::max<std::chrono::microseconds>(interval / 2, std::chrono::milliseconds(1));
  // An interval of 10 s gives a pet every 5 s and a stall after 10 s; one of 2 s gives a pet every
  // second, but a stall only after 3 s.
  return WatchdogTiming{pet, std::max<std::chrono::microseconds>(interval, kShortestStall)};
}

Watchdog::Watchdog(std::shared_ptr<Notifier> notifier, WatchdogTiming timing, std::vector<Heartbeat> heartbeats)
    : notifier_(std::move(notifier)), petEvery_(timing.petEvery), check_(std::move(heartbeats), timing.stallAfter) {
  thread_ = std::thread([this] { run(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (auto stall = check_.check(ProgressCheck::Clock::now())) {
      const auto still = std::chrono::duration_cast<std::chrono::seconds>(stall->still);
      log().errorf(
          "Watchdog: the %s has made no progress for %lld s; stopped petting, systemd will restart the gateway",
          stall->thread.c_str(), static_cast<long long>(still.count()));
      return;
    }
    notifier_->notify("WATCHDOG=1");
    // Waiting releases the mutex, so the destructor can set stopping_ and end the wait early
    // instead of sitting out petEvery_.
    wake_.wait_for(lock, petEvery_, [this] { return stopping_; });
  }
}

}  // namespace velmora::supervision
