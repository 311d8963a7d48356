// The timer queue: cycles of one timer never overlap, missed ticks are
// dropped, and the number of threads does not depend on the number of timers.
#include "service/scheduler.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "service/velmora_service.h"
#include "support/fake_clock.h"
#include "support/fake_node_access.h"
#include "support/fake_publisher.h"
#include "value_helpers.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

TEST(Scheduler, CyclesOfOneTimerNeverOverlapAndTicksMissedMeanwhileGiveOneCycle) {
  auto clock = std::make_shared<FakeClock>();
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0, running = 0, maxRunning = 0;
  bool release = false;
  auto waitFor = [&](auto condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, condition);
  };

  Scheduler scheduler(clock, 4);
  scheduler.every(1s, [&] {
    std::unique_lock lock(mutex);
    ++started;
    maxRunning = std::max(maxRunning, ++running);
    changed.notify_all();
    if (started == 1) changed.wait(lock, [&] { return release; });  // a long first cycle
    --running;
    changed.notify_all();
  });

  clock->advance(1s);
  ASSERT_TRUE(waitFor([&] { return started == 1; }));
  // Five ticks fall due while the first cycle runs.
  for (int i = 0; i < 5; ++i) {
    clock->advance(1s);
    std::this_thread::sleep_for(20ms);
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // One cycle follows at once; the other ticks are dropped.
  ASSERT_TRUE(waitFor([&] { return started == 2 && running == 0; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(started, 2);
  // The next tick on the grid brings the next cycle.
  clock->advance(1s);
  EXPECT_TRUE(waitFor([&] { return started == 3 && running == 0; }));
  EXPECT_EQ(maxRunning, 1);
}

TEST(Scheduler, AnAsynchronousCycleRunsUntilItSaysFinishedAndTheSchedulerWaitsForIt) {
  auto clock = std::make_shared<FakeClock>();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Scheduler::Finished> started;
  auto waitFor = [&](auto condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, condition);
  };
  auto scheduler = std::make_unique<Scheduler>(clock, 2);
  scheduler->everyAsync(1s, [&](Scheduler::Finished finished) {
    std::lock_guard lock(mutex);
    started.push_back(std::move(finished));
    changed.notify_all();
  });

  clock->advance(1s);
  ASSERT_TRUE(waitFor([&] { return started.size() == 1; }));
  // The cycle has returned but not finished: the ticks meanwhile give one more cycle, later.
  for (int i = 0; i < 5; ++i) {
    clock->advance(1s);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(100ms);
  Scheduler::Finished first;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started.size(), 1u);
    first = started[0];
  }
  first();  // from another thread than the workers, as the OPC UA receiver would
  first();  // a second call changes nothing
  ASSERT_TRUE(waitFor([&] { return started.size() == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(started.size(), 2u);

  // The second cycle is still under way: the scheduler's end waits for it.
  std::thread finisher([&] {
    std::this_thread::sleep_for(150ms);
    std::lock_guard lock(mutex);
    started[1]();
  });
  const auto before = std::chrono::steady_clock::now();
  scheduler.reset();
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
  finisher.join();
}

// The asynchronous cycles handed out together are started inside one pass
// scope (the OPC UA session sends their reads in one write at its end); the
// scope ends after the last start, before anything else runs on the worker.
TEST(Scheduler, AsynchronousStartsHandedOutTogetherShareOnePassScope) {
  auto clock = std::make_shared<FakeClock>();
  std::mutex mutex;
  std::condition_variable changed;
  int made = 0, released = 0;
  std::vector<int> scopeOfStart;  // the scope each asynchronous start ran in (0: none)
  std::vector<bool> syncInScope;  // whether a plain cycle ran inside a scope
  auto waitFor = [&](auto condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, condition);
  };
  Scheduler scheduler(clock, 1);
  scheduler.setPassScope([&]() -> std::shared_ptr<void> {
    std::lock_guard lock(mutex);
    ++made;
    return std::shared_ptr<void>(new int(made), [&](void* p) {
      delete static_cast<int*>(p);
      std::lock_guard relock(mutex);
      ++released;
      changed.notify_all();
    });
  });
  for (int i = 0; i < 10; ++i) {
    scheduler.everyAsync(1s, [&](Scheduler::Finished finished) {
      {
        std::lock_guard lock(mutex);
        scopeOfStart.push_back(made > released ? made : 0);
      }
      finished();
    });
  }
  scheduler.every(1s, [&] {
    std::lock_guard lock(mutex);
    syncInScope.push_back(made > released);
  });

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    clock->advance(1s);
    ASSERT_TRUE(waitFor([&] { return scopeOfStart.size() == 10u * round && syncInScope.size() == size_t(round); }));
    ASSERT_TRUE(waitFor([&] { return released == made; })) << "the scope outlived the pass";
    std::lock_guard lock(mutex);
    for (bool inScope : syncInScope) EXPECT_FALSE(inScope);
    // The plain cycle may split the pass in two, no more.
    EXPECT_LE(made, 2 * round);
    for (int scope : scopeOfStart) EXPECT_NE(scope, 0);
  }
}

TEST(Scheduler, PostedJobsRunOnTheWorkers) {
  Scheduler scheduler(std::make_shared<FakeClock>(), 2);
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
  for (int i = 0; i < 10; ++i) {
    scheduler.post([&] {
      std::lock_guard lock(mutex);
      ++count;
      done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, 10s, [&] { return count == 10; }));
}

// A system clock whose now() blocks while the gate is closed: holds the timer
// thread up where it reads the time, as a lock that is never released would.
class GatedClock : public SystemClock {
 public:
  TimePoint now() const override {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
    return SystemClock::now();
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = true;
};

// Waits until the timer thread's heartbeat passes `beats`.
bool beatsPast(const Scheduler& scheduler, uint64_t beats, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (scheduler.timerHeartbeat() <= beats) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The timer thread beats about once a second while it has nothing to do,
// with no timer at all or with the next tick an hour away, and stops beating
// while it is held up.
TEST(Scheduler, TheTimerThreadBeatsWhileIdleAndNotWhileHeldUp) {
  auto clock = std::make_shared<GatedClock>();
  Scheduler scheduler(clock, 1);
  const uint64_t start = scheduler.timerHeartbeat();
  std::this_thread::sleep_for(2500ms);
  EXPECT_GE(scheduler.timerHeartbeat(), start + 2) << "no timer";

  scheduler.every(1h, [] {});
  const uint64_t withTimer = scheduler.timerHeartbeat();
  std::this_thread::sleep_for(2500ms);
  EXPECT_GE(scheduler.timerHeartbeat(), withTimer + 2) << "next tick an hour away";

  clock->close();
  // The thread blocks at its next look at the clock, within a second.
  std::this_thread::sleep_for(Scheduler::kLongestWait + 200ms);
  const uint64_t held = scheduler.timerHeartbeat();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(scheduler.timerHeartbeat(), held);
  clock->open();
  EXPECT_TRUE(beatsPast(scheduler, held, 5s));
}

size_t threadCount() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

TEST(VelmoraServiceThreads, AThousandGroupsRunOnAsManyThreadsAsOne) {
  auto nodes = std::make_shared<FakeNodeAccess>();
  nodes->setValue("ns=3;i=1", v<int16_t>(1));
  const size_t before = threadCount();
  auto threadsWith = [&](size_t groups) {
    auto publisher = std::make_shared<FakePublisher>();
    VelmoraService service(nodes, publisher);
    service.exportValues(std::vector<PublishValueConfigs>(
        groups, PublishValueConfigs{"plant/values", 1, {{"x", "Int", "", "ns=3;i=1"}}}));
    // Every group has published at least once.
    EXPECT_TRUE(publisher->waitForPublished(groups, 60s)) << groups << " groups";
    return threadCount();
  };

  const size_t withOne = threadsWith(1);
  const size_t withThousand = threadsWith(1000);

  EXPECT_EQ(withOne, withThousand);
  EXPECT_EQ(withOne - before, 1 + Scheduler::kDefaultWorkers);
}

}  // namespace
}  // namespace velmora::testing
