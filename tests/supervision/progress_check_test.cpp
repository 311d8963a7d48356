// The stall rule: a running thread whose count stands still for longer than
// the limit has stalled; a thread that is not running is not watched.
#include "supervision/progress_check.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::supervision {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressCheck::Clock;

struct Reading {
  std::chrono::milliseconds at;
  bool running;
  uint64_t count;
};

struct Case {
  const char* name;
  std::vector<Reading> readings;                       // of the one watched thread
  std::optional<std::chrono::milliseconds> stalledAt;  // the first reading that finds a stall
};

TEST(ProgressCheck, ARunningThreadStallsOnceItsCountStandsStillLongerThanTheLimit) {
  const Case cases[] = {
      {"beating", {{0ms, true, 1}, {1000ms, true, 2}, {2000ms, true, 3}, {3100ms, true, 4}}, std::nullopt},
      {"still for the limit exactly", {{0ms, true, 5}, {500ms, true, 5}, {1000ms, true, 5}}, std::nullopt},
      {"still past the limit", {{0ms, true, 5}, {600ms, true, 6}, {1000ms, true, 6}, {1601ms, true, 6}}, 1601ms},
      {"stalled from the first reading", {{0ms, true, 7}, {1001ms, true, 7}}, 1001ms},
      {"not running is not watched", {{0ms, false, 9}, {5000ms, false, 9}, {9000ms, false, 9}}, std::nullopt},
      // Back after a re-connection (with the count of a new thread): the
      // whole limit again from the first reading that sees it run.
      {"running again", {{0ms, true, 9}, {900ms, false, 0}, {3000ms, true, 9}, {3900ms, true, 9}}, std::nullopt},
      {"running again, then still", {{0ms, true, 9}, {900ms, false, 0}, {3000ms, true, 9}, {4001ms, true, 9}}, 4001ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto beat = std::make_shared<Beat>();
    ProgressCheck check({{"timer thread", [beat] { return *beat; }}}, 1000ms);
    const Clock::time_point start = Clock::now();
    std::optional<std::chrono::milliseconds> stalledAt;
    for (const Reading& r : c.readings) {
      *beat = Beat{r.running, r.count};
      auto stall = check.check(start + r.at);
      if (stall && !stalledAt) {
        stalledAt = r.at;
        EXPECT_EQ(stall->thread, "timer thread");
        EXPECT_GT(stall->still, 1000ms);
      }
    }
    EXPECT_EQ(stalledAt, c.stalledAt);
  }
}

TEST(ProgressCheck, NamesTheStalledThreadAmongSeveral) {
  auto timer = std::make_shared<Beat>(Beat{true, 1});
  auto receiver = std::make_shared<Beat>(Beat{true, 1});
  ProgressCheck check(
      {{"timer thread", [timer] { return *timer; }}, {"receiving thread", [receiver] { return *receiver; }}}, 1000ms);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(check.check(start));
  timer->count = 2;
  EXPECT_FALSE(check.check(start + 800ms));
  timer->count = 3;
  auto stall = check.check(start + 1500ms);
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->thread, "receiving thread");
  EXPECT_EQ(stall->still, 1500ms);
}

}  // namespace
}  // namespace velmora::supervision
