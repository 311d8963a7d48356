// What the gateway tells the service manager, by what its environment asks
// for: nothing at all without NOTIFY_SOCKET; "READY=1" once the start-up is
// over; watchdog pets only when systemd keeps a watchdog for this process.
#include "supervision/supervision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "recording_notifier.h"

namespace velmora::supervision {
namespace {

using namespace std::chrono_literals;
using testing::RecordingNotifier;

// The count goes up each time the heartbeat is read, so the thread never looks stalled, however
// often it is checked. The counter is shared so that copies of the callback advance the same one,
// and atomic because a watchdog may read it from its own thread.
std::vector<Heartbeat> oneBeatingThread() {
  auto count = std::make_shared<std::atomic<uint64_t>>(0);
  return {{"timer thread", [count] { return Beat{true, ++*count}; }}};
}

TEST(Supervision, WithoutNotifySocketNothingIsSentAndNoWatchdogRuns) {
  auto notifier = std::make_shared<RecordingNotifier>();
  // An interval is given on purpose: without notifications it must not start a watchdog.
  Supervision off(ServiceManagerEnvironment{false, 2s}, notifier);
  off.ready(oneBeatingThread());
  EXPECT_FALSE(off.on());
  EXPECT_FALSE(off.watching());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(notifier->messages().empty());
}

TEST(Supervision, ReadyOnceTheStartUpIsOverThenPetsWhenSystemdKeepsAWatchdog) {
  auto notifier = std::make_shared<RecordingNotifier>();
  Supervision readyOnly(ServiceManagerEnvironment{true, std::nullopt}, notifier);
  EXPECT_TRUE(notifier->messages().empty()) << "nothing before the start-up is over";
  readyOnly.ready(oneBeatingThread());
  EXPECT_FALSE(readyOnly.watching());
  // Compares the whole list, so a pet or a second ready message would fail the test as well.
  EXPECT_EQ(notifier->messages(), (std::vector<std::string>{"READY=1\nSTATUS=Running"}));

  auto watched = std::make_shared<RecordingNotifier>();
  // The interval is short so that three pets arrive well within the five seconds allowed below.
  Supervision withWatchdog(ServiceManagerEnvironment{true, 100ms}, watched);
  withWatchdog.ready(oneBeatingThread());
  EXPECT_TRUE(withWatchdog.watching());
  ASSERT_TRUE(watched->waitFor("WATCHDOG=1", 3, 5s));
  // A pet must not overtake the ready message, even though pets come from a running watchdog.
  EXPECT_EQ(watched->messages().front(), "READY=1\nSTATUS=Running");
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    // The old value is copied into a string before the change, since setenv or unsetenv may
    // invalidate the pointer from getenv. A variable that was not set is saved as nullopt, which
    // is distinct from an empty one.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Goes backwards so that the oldest saved value is restored last. If a variable holding "1" is
    // set to "2" and then "3", the saved values are "1" and "2", and undoing them in reverse ends
    // at "1".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Supervision, TheEnvironmentTurnsNotificationsAndTheWatchdogOn) {
  const std::string self = std::to_string(::getpid());
  // Any id other than this process's own will do; no such process has to exist.
  const std::string other = std::to_string(::getpid() + 1);
  struct Case {
    const char* name;
    std::optional<std::string> socket, usec, pid;
    bool notify;
    std::optional<std::chrono::microseconds> interval;
  };
  // The two answers are read independently: a foreign pid or an unreadable interval removes the
  // interval but leaves notify on. The interval is in microseconds, so "2000000" is 2s.
  const Case cases[] = {
      {"not under systemd", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
      // Supervision stays off all the same (see above).
      {"watchdog without a socket", std::nullopt, "2000000", std::nullopt, false, 2s},
      {"notify only", "@velmora-test", std::nullopt, std::nullopt, true, std::nullopt},
      {"watchdog", "@velmora-test", "2000000", std::nullopt, true, 2s},
      {"watchdog for this process", "@velmora-test", "30000000", self, true, 30s},
      {"watchdog for another process", "@velmora-test", "2000000", other, true, std::nullopt},
      {"watchdog interval that is no number", "@velmora-test", "soon", std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives inside the loop body, so each case is undone before the next begins.
    ScopedEnv env;
    // All three are set or cleared in every case, so values the test run itself inherited cannot
    // leak in.
    env.set("NOTIFY_SOCKET", c.socket);
    env.set("WATCHDOG_USEC", c.usec);
    env.set("WATCHDOG_PID", c.pid);
    const ServiceManagerEnvironment read = readServiceManagerEnvironment();
    EXPECT_EQ(read.notify, c.notify);
    EXPECT_EQ(read.watchdogInterval, c.interval);
  }
}

}  // namespace
}  // namespace velmora::supervision
