/*
 * Judges each thread by whether its count differs from the one kept at the previous reading, so a
 * lower count passes as progress too.
 */
#include "supervision/progress_check.h"

namespace velmora::supervision {

ProgressCheck::ProgressCheck(std::vector<Heartbeat> heartbeats, Clock::duration limit) : limit_(limit) {
  watched_.reserve(heartbeats.size());
  for (auto& heartbeat : heartbeats) watched_.push_back(Watched{std::move(heartbeat), false, 0, {}});
}

std::optional<ProgressCheck::Stall> ProgressCheck::check(Clock::time_point now) {
  std::optional<Stall> stall;
  for (Watched& w : watched_) {
    const Beat beat = w.heartbeat.read();
    if (!beat.running) {
      w.seen = false;
      continue;
    }
    if (!w.seen || beat.count != w.count) {
      w.seen = true;
      w.count = beat.count;
      w.movedAt = now;
      continue;
    }
    // The loop goes on after a stall is found, so that the later threads' readings stay current.
    if (!stall && now - w.movedAt > limit_) stall = Stall{w.heartbeat.thread, now - w.movedAt};
  }
  return stall;
}

}  // namespace velmora::supervision
