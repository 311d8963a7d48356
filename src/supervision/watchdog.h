// The service manager's watchdog, petted only while the gateway's working
// threads make progress: a hung gateway stops petting and is restarted, a
// quiet one is not.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "supervision/heartbeat.h"
#include "supervision/notifier.h"
#include "supervision/progress_check.h"

namespace velmora::supervision {

struct WatchdogTiming {
  std::chrono::microseconds petEvery;    // half the service manager's interval
  std::chrono::microseconds stallAfter;  // a heartbeat that stands still longer has stalled
};

// The timing for the service manager's watchdog `interval`: pets at half of
// it, and a thread stalls once its heartbeat has stood still for the whole
// interval, yet never for less than kShortestStall, since the threads beat
// only about once a second while idle.
inline constexpr std::chrono::seconds kShortestStall{3};
WatchdogTiming timingFor(std::chrono::microseconds interval);

class Watchdog {
 public:
  // Starts a thread that, at once and then every `timing.petEvery`, reads the
  // heartbeats and sends "WATCHDOG=1" to `notifier` while no running thread
  // has stalled. The first time one has, it logs one error line naming that
  // thread and pets no more, for good: the service manager ends the gateway
  // once its interval has passed since the last pet, and restarts it.
  Watchdog(std::shared_ptr<Notifier> notifier, WatchdogTiming timing, std::vector<Heartbeat> heartbeats);
  ~Watchdog();  // stops the thread
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void run();

  std::shared_ptr<Notifier> notifier_;
  std::chrono::microseconds petEvery_;
  ProgressCheck check_;  // used by the thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::supervision
