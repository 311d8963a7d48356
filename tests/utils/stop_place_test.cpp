// The stop place: only the first stop counts, it reaches the waiting thread
// from any other thread, and during the start-up it is ended where it comes.
// The last test runs the process's own stop place in a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/process_exit.h"
#include "utils/stop_signals.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using logger::Level;

// A stop place whose start-up end is recorded instead of ending the process.
struct RecordingPlace {
  std::mutex mutex;
  std::vector<std::pair<StopRequest, std::thread::id>> ended;
  StopPlace place{[this](const StopRequest& stop) {
    std::lock_guard lock(mutex);
    ended.emplace_back(stop, std::this_thread::get_id());
  }};

  // Waits in place.wait() on a thread of its own; returns once it waits.
  std::future<StopRequest> waitElsewhere() {
    auto handed = std::async(std::launch::async, [this] { return place.wait(); });
    while (!place.waiting()) std::this_thread::sleep_for(1ms);
    return handed;
  }
};

TEST(StopPlace, TheFirstRequestReachesTheWaiterAndLaterOnesChangeNothing) {
  RecordingPlace r;
  auto handed = r.waitElsewhere();
  EXPECT_TRUE(r.place.request(StopRequest::fatal("keep-alive lost")));
  EXPECT_FALSE(r.place.request(StopRequest{0, Level::Info, {"later"}}));
  EXPECT_EQ(r.place.takeSignal(SIGTERM), StopPlace::SignalAction::Ignore);
  ASSERT_EQ(handed.wait_for(5s), std::future_status::ready);
  const StopRequest stop = handed.get();
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.level, Level::Fatal);
  EXPECT_EQ(stop.lines, std::vector<std::string>{"keep-alive lost"});
  EXPECT_TRUE(r.ended.empty());
}

// Requests from many threads at once (a worker, the receiving thread, the
// keep-alive): exactly one is taken, and that one is what the waiter gets.
TEST(StopPlace, OfRacingRequestsExactlyOneIsHandedOver) {
  for (int round = 0; round < 20; ++round) {
    RecordingPlace r;
    auto handed = r.waitElsewhere();
    std::atomic<int> taken{-1};
    std::atomic<bool> go{false};
    std::vector<std::thread> requesters;
    for (int status = 1; status <= 8; ++status) {
      requesters.emplace_back([&, status] {
        while (!go) std::this_thread::yield();
        if (r.place.request(StopRequest{status, Level::Error, {std::to_string(status)}})) taken = status;
      });
    }
    go = true;
    for (auto& t : requesters) t.join();
    ASSERT_EQ(handed.wait_for(5s), std::future_status::ready);
    const StopRequest stop = handed.get();
    EXPECT_EQ(stop.status, taken.load());
    EXPECT_EQ(stop.lines, std::vector<std::string>{std::to_string(taken.load())});
    EXPECT_TRUE(r.ended.empty());
  }
}

// Before anything waits (the start-up), a request is ended on the thread
// that makes it, once; later stops, signals included, change nothing.
TEST(StopPlace, DuringTheStartUpTheRequestIsEndedWhereItComes) {
  RecordingPlace r;
  std::thread([&] {
    EXPECT_TRUE(r.place.request(StopRequest{0, Level::Info, {}}));
    std::lock_guard lock(r.mutex);
    ASSERT_EQ(r.ended.size(), 1u);
    EXPECT_EQ(r.ended[0].second, std::this_thread::get_id());
  }).join();
  EXPECT_FALSE(r.place.request(StopRequest::fatal("later")));
  EXPECT_EQ(r.place.takeSignal(SIGINT), StopPlace::SignalAction::Ignore);
  EXPECT_EQ(r.ended.size(), 1u);
  EXPECT_EQ(r.ended[0].first.status, 0);
}

TEST(StopPlace, SignalsAreHandedOverOnlyAsSigintToAWaiter) {
  struct Case {
    int signal;
    bool waiting;
    StopPlace::SignalAction action;
  };
  const Case cases[] = {
      {SIGINT, true, StopPlace::SignalAction::HandedOver},
      // SIGTERM with a waiter: StopSignalsRunningDeathTest (the waiter never returns).
      {SIGINT, false, StopPlace::SignalAction::EndBySignal},
      {SIGTERM, false, StopPlace::SignalAction::EndBySignal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.waiting ? " running" : " starting"));
    RecordingPlace r;
    std::future<StopRequest> handed;
    if (c.waiting) handed = r.waitElsewhere();
    EXPECT_EQ(r.place.takeSignal(c.signal), c.action);
    // Whatever the signal did, it was the first stop: a request after it is dropped.
    EXPECT_FALSE(r.place.request(StopRequest::fatal("keep-alive lost")));
    EXPECT_TRUE(r.ended.empty());
    if (c.action == StopPlace::SignalAction::HandedOver) {
      ASSERT_EQ(handed.wait_for(5s), std::future_status::ready);
      const StopRequest stop = handed.get();
      EXPECT_EQ(stop.status, 0);
      EXPECT_EQ(stop.lines, std::vector<std::string>{"Recieved terminate, graceful shutdowninterrupt"});
    }
  }
}

// The process's own stop place: a request from another thread while main
// waits ends the process once, with its status and lines, then the exit
// work; a second request and a SIGTERM right after change nothing.
TEST(StopPlaceDeathTest, ARunningRequestEndsTheProcessOnceWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        takeStopSignals();
        onProcessExit([] { std::fputs("session closed\n", stderr); });
        std::thread([] {
          std::this_thread::sleep_for(300ms);  // the wait below has begun
          requestStop(StopRequest{
              1, Level::Error, {"Critical error in ExportValues: gone", "NodeID unreachable - exiting program"}});
          requestStop(StopRequest{0, Level::Info, {"later"}});
          ::kill(::getpid(), SIGTERM);
        }).detach();
        endProcess(waitForStop());
      },
      ::testing::ExitedWithCode(1),
      "Critical error in ExportValues: gone\"?\n.*NodeID unreachable - exiting program\"?\n"
      "session closed\n$");
}

}  // namespace
}  // namespace velmora::testing
