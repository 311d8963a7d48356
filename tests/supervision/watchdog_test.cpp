// The watchdog's thread against a recording service manager and heartbeats
// the test moves: pets while the threads beat or do not run, and stops for
// good with one error line naming the thread that stalled.
#include "supervision/watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "recording_notifier.h"
#include "utils/logger/log_capture.h"

namespace velmora::supervision {
namespace {

using namespace std::chrono_literals;
using logger::Level;
using logger::LogCapture;
using testing::RecordingNotifier;

constexpr WatchdogTiming kFast{50ms, 300ms};

// A thread's heartbeat that beats every 10 ms until told to stop.
class Beating {
 public:
  Beating()
      : thread_([this] {
          while (!stop_) {
            if (beating_) ++count_;
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~Beating() {
    stop_ = true;
    thread_.join();
  }
  Heartbeat heartbeat(const std::string& name) {
    return {name, [this] { return Beat{running_.load(), count_.load()}; }};
  }
  void hang() { beating_ = false; }
  void end() {
    beating_ = false;
    running_ = false;
  }

 private:
  std::atomic<bool> running_{true}, beating_{true}, stop_{false};
  std::atomic<uint64_t> count_{0};
  std::thread thread_;
};

TEST(Watchdog, PetsWhileTheThreadsBeatAndStopsForGoodWithOneLineWhenOneStalls) {
  LogCapture capture;
  auto notifier = std::make_shared<RecordingNotifier>();
  Beating timer, receiver;
  Watchdog watchdog(notifier, kFast, {timer.heartbeat("timer thread"), receiver.heartbeat("receiving thread")});

  EXPECT_TRUE(notifier->waitFor("WATCHDOG=1", 10, 5s)) << "pets every 50 ms while both beat";
  receiver.end();  // no receiving thread (a re-connection): not watched
  const size_t ended = notifier->count("WATCHDOG=1");
  EXPECT_TRUE(notifier->waitFor("WATCHDOG=1", ended + 10, 5s)) << "goes on petting without a receiving thread";

  timer.hang();
  ASSERT_TRUE(capture.waitFor("Watchdog: the timer thread has made no progress for", 5s));
  const size_t last = notifier->count("WATCHDOG=1");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(notifier->count("WATCHDOG=1"), last) << "no pet once a thread has stalled";
  const auto errors = capture.messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::MatchesRegex("Watchdog: the timer thread has made no progress for [0-9]+ s; "
                                                 "stopped petting, systemd will restart the gateway"));
}

TEST(Watchdog, TimingIsHalfTheIntervalAndAStallNeedsTheWholeIntervalButAtLeastThreeSeconds) {
  const WatchdogTiming systemd = timingFor(30s);
  EXPECT_EQ(systemd.petEvery, 15s);
  EXPECT_EQ(systemd.stallAfter, 30s);
  const WatchdogTiming shortInterval = timingFor(2s);
  EXPECT_EQ(shortInterval.petEvery, 1s);
  EXPECT_EQ(shortInterval.stallAfter, kShortestStall) << "threads beat about once a second when idle";
  EXPECT_EQ(timingFor(2us).petEvery, 1ms);
}

}  // namespace
}  // namespace velmora::supervision
