// The stop signals in a process of their own (death tests): which stop ends
// the process by its signal after the exit work, which one the final wait
// takes, and that a hung exit work cannot hold the end.
#include "utils/stop_signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "utils/process_exit.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Sends `sig` to this process from another thread, as a supervisor would,
// and waits for the end.
[[noreturn]] void stopWith(int sig) {
  std::thread([sig] { ::kill(::getpid(), sig); }).detach();
  for (;;) ::pause();
}

class StopSignalsDeathTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// During the start-up both signals end the process by themselves, after the
// exit work (which closes the OPC UA session).
TEST_P(StopSignalsDeathTest, DuringTheStartUpTheExitWorkRunsThenTheSignalEndsTheProcess) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        takeStopSignals();
        onProcessExit([] { std::fputs("session closed\n", stderr); });
        stopWith(sig);
      },
      ::testing::KilledBySignal(sig), "session closed");
}

// A peer that hangs while the session is closed holds the end for at most the
// one second the exit work has.
TEST_P(StopSignalsDeathTest, AHungExitWorkHoldsTheEndForAtMostASecond) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        takeStopSignals();
        onProcessExit([] {
          std::fputs("closing\n", stderr);
          std::this_thread::sleep_for(1h);
        });
        const auto start = std::chrono::steady_clock::now();
        std::thread([start] {
          std::this_thread::sleep_for(3s);
          std::fprintf(stderr, "still running after %lld ms\n",
                       static_cast<long long>((std::chrono::steady_clock::now() - start) / 1ms));
          std::_Exit(0);
        }).detach();
        stopWith(sig);
      },
      ::testing::KilledBySignal(sig), "closing");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsDeathTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// Once the start-up is over, SIGINT is the final wait's: it returns, and the
// process ends with status 0 and the shutdown line; SIGTERM still ends it by itself.
TEST(StopSignalsRunningDeathTest, SigintReachesTheWaitSigtermStillEndsByItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        takeStopSignals();
        onProcessExit([] { std::fputs("session closed\n", stderr); });
        std::thread([] {
          std::this_thread::sleep_for(500ms);  // the wait below has begun
          ::kill(::getpid(), SIGINT);
        }).detach();
        endProcess(waitForStop());
      },
      ::testing::ExitedWithCode(0), "Recieved terminate, graceful shutdowninterrupt\"?\n(.|\n)*session closed");
  EXPECT_EXIT(
      {
        takeStopSignals();
        std::thread([] {
          std::this_thread::sleep_for(500ms);
          ::kill(::getpid(), SIGTERM);
        }).detach();
        endProcess(waitForStop());
      },
      ::testing::KilledBySignal(SIGTERM), ::testing::Not(::testing::HasSubstr("shutdown")));
}

}  // namespace
}  // namespace velmora::testing
