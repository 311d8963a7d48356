// Tells a hung working thread from a quiet one: a running thread whose beat
// count has not moved for longer than the limit has stalled. A thread that
// does not run is not watched, and once it runs again it has the whole limit
// before it counts as stalled.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "supervision/heartbeat.h"

namespace velmora::supervision {

class ProgressCheck {
 public:
  using Clock = std::chrono::steady_clock;

  struct Stall {
    std::string thread;
    Clock::duration still;  // how long its count has not moved
  };

  // The first reading of a running thread counts as progress.
  ProgressCheck(std::vector<Heartbeat> heartbeats, Clock::duration limit);

  // Reads every heartbeat at `now`: the first thread that has stalled, in the
  // order given, or nullopt while all make progress.
  std::optional<Stall> check(Clock::time_point now);

 private:
  struct Watched {
    Heartbeat heartbeat;
    bool seen = false;  // running at the last reading, with `count`
    uint64_t count = 0;
    Clock::time_point movedAt;  // when `count` was last seen to change
  };

  std::vector<Watched> watched_;
  Clock::duration limit_;
};

}  // namespace velmora::supervision
