// The value export: one batched read per cycle, the message it publishes, its
// error lines, and the group timers.
#include "service/value_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "activity_fixture.h"
#include "data/opcua/time_text.h"
#include "opcua/error.h"
#include "service/velmora_service.h"
#include "value_helpers.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using logger::Level;

// Runs value cycles on fake nodes and a fake publisher and checks what reaches the topic and the
// log. A cycle reads all endpoints of a group in one call, matches the results to the endpoints by
// position, converts them and publishes one object with a timestamp; a value that is missing or
// bad costs only its own member. Tests call the waiting cycle or the one that reports through
// callbacks directly, and the timer tests let the service start the cycles as the fake clock
// moves. A read that fails because the node is unreachable ends the process, so it is checked in a
// child process.
PublishValueConfigs groupConfig(std::vector<OpcuaNode> endpoints, int64_t interval = 1) {
  return PublishValueConfigs{"plant/values", interval, std::move(endpoints)};
}

class ValueExportTest : public ActivityTest {
 protected:
  // Gives the time a cycle run now would write; compare before the clock is advanced, or the
  // timestamps no longer match.
  std::string now() const { return localRfc3339(clock_->wallNow()); }
};

TEST_F(ValueExportTest, PublishesConvertedValuesOfOneBatchedReadWithTheTimestamp) {
  // The configured type steers the conversion: 12.345 as Float is published as 12.35, while 0.1f
  // under Int16 is passed on as the double 0.10000000149011612, neither rounded nor cut to an
  // integer.
  nodes_->setValue("ns=3;i=2", v<int16_t>(7));
  nodes_->setValue("ns=3;i=1", v(12.345));
  nodes_->setValue("ns=3;i=3", v(0.1f));
  nodes_->setValue("ns=3;i=4", text("a<b&c"));
  // ns=3;i=5 does not exist: its result comes back with a bad status and is left out.
  const ValueGroup group(groupConfig({{"Korlan2", "Int", "", "ns=3;i=2"},
                                      {"Korlan1", "Float", "", "ns=3;i=1"},
                                      {"b", "Int16", "", "ns=3;i=3"},
                                      {"A", "String", "", "ns=3;i=4"},
                                      {"C", "Int", "", "ns=3;i=5"}}));

  runValueCycle(handles_, group);

  // One call holding all five node IDs in configuration order; the results carry no IDs, so this
  // order is what ties a value to its title.
  EXPECT_EQ(describe(nodes_->calls()),
            std::vector<std::string>{"ReadValues ns=3;i=2 ns=3;i=1 ns=3;i=3 ns=3;i=4 ns=3;i=5"});
  const auto published = publisher_->published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].topic, "plant/values");
  const JsonObject expected = {{"A", std::string("a<b&c")},
                               {"Korlan1", 12.35},
                               {"Korlan2", int64_t{7}},
                               {"b", 0.10000000149011612},
                               {"timestamp", now()}};
  EXPECT_TRUE(published[0].object == expected);
  EXPECT_EQ(logged(Level::Error), std::vector<std::string>{"node ID ns=3;i=5 could not be read: " +
                                                           opcua::Error::fromStatus(0x80340000).message()});
}

// Members are set in endpoint order, so for "same" the 2 of the second endpoint replaces the 1 of
// the first. The endpoint named "timestamp" replaces the cycle's own time even with text that is
// not a time.
TEST_F(ValueExportTest, LaterEndpointsWinOnTheSameTitleAndATimestampEndpointReplacesTheTime) {
  nodes_->setValue("ns=3;i=1", v<int16_t>(1));
  nodes_->setValue("ns=3;i=2", v<int16_t>(2));
  nodes_->setValue("ns=3;i=3", text("not a time"));
  runValueCycle(handles_, ValueGroup(groupConfig({{"same", "Int", "", "ns=3;i=1"},
                                                  {"same", "Int", "", "ns=3;i=2"},
                                                  {"timestamp", "String", "", "ns=3;i=3"}})));

  const auto published = publisher_->published();
  ASSERT_EQ(published.size(), 1u);
  const JsonObject expected = {{"same", int64_t{2}}, {"timestamp", std::string("not a time")}};
  EXPECT_TRUE(published[0].object == expected);
}

TEST_F(ValueExportTest, EachCycleOfAGroupCarriesOnlyItsOwnValues) {
  auto value = [](opcua::Variant v) {
    opcua::DataValue d;
    // Marks the value as present; the unreadable result below has a bad status and leaves this
    // flag unset.
    d.hasValue = true;
    d.value = std::move(v);
    return d;
  };
  opcua::DataValue unreadable;
  unreadable.hasStatus = true;
  unreadable.status = opcua::StatusCode{0x80340000};
  // One group object serves all three cycles, so anything a cycle kept in it would show up in the
  // next message.
  const ValueGroup group(groupConfig({{"x", "Int", "", "ns=3;i=1"}, {"y", "String", "", "ns=3;i=2"}}));

  // Complete, then one node unreadable, then complete again: no member or
  // value of one cycle shows up in another.
  const std::string first = now();
  nodes_->setReadValuesResult(std::vector<opcua::DataValue>{value(v<int16_t>(1)), value(text("first"))});
  runValueCycle(handles_, group);
  // The second cycle must publish x alone: if "first" were still there for y, an old value would
  // pass as current under a new x.
  nodes_->setReadValuesResult(std::vector<opcua::DataValue>{value(v<int16_t>(2)), unreadable});
  runValueCycle(handles_, group);
  // The first two cycles share a timestamp because the clock stands still between them; moving it
  // now makes the third one distinct.
  clock_->advance(1s);
  nodes_->setReadValuesResult(std::vector<opcua::DataValue>{value(v<int16_t>(3)), value(text("third"))});
  runValueCycle(handles_, group);

  const auto published = publisher_->published();
  ASSERT_EQ(published.size(), 3u);
  EXPECT_TRUE(published[0].object ==
              (JsonObject{{"x", int64_t{1}}, {"y", std::string("first")}, {"timestamp", first}}));
  EXPECT_TRUE(published[1].object == (JsonObject{{"x", int64_t{2}}, {"timestamp", first}}));
  EXPECT_TRUE(published[2].object ==
              (JsonObject{{"x", int64_t{3}}, {"y", std::string("third")}, {"timestamp", now()}}));
  // Guards the test itself: with equal times, the timestamp of the third message would prove
  // nothing.
  EXPECT_NE(first, now());
}

TEST_F(ValueExportTest, EndpointsMissingFromTheResponseAreLoggedAndLeftOut) {
  opcua::DataValue one;
  one.hasValue = true;
  one.value = v<int16_t>(1);
  opcua::DataValue two = one;
  two.value = v<int16_t>(2);
  // Two results for three endpoints: x and y take them by position, and z, having none, is logged
  // and left out.
  nodes_->setReadValuesResult(std::vector<opcua::DataValue>{one, two});

  runValueCycle(handles_,
                ValueGroup(groupConfig(
                    {{"x", "Int", "", "ns=3;i=1"}, {"y", "Int", "", "ns=3;i=2"}, {"z", "Int", "", "ns=3;i=3"}})));

  EXPECT_EQ(logged(Level::Error), std::vector<std::string>{"node ID ns=3;i=3 not found in response"});
  const auto published = publisher_->published();
  ASSERT_EQ(published.size(), 1u);
  const JsonObject expected = {{"x", int64_t{1}}, {"y", int64_t{2}}, {"timestamp", now()}};
  EXPECT_TRUE(published[0].object == expected);
}

TEST_F(ValueExportTest, AFailedReadOrPublishIsLoggedAndTheCycleEnds) {
  // The group is reused after the failed read, which shows that a failure does not spoil the next
  // cycle.
  const ValueGroup group(groupConfig({{"x", "Int", "", "ns=3;i=1"}}));
  nodes_->setReadValuesResult(Error("EOF"));
  runValueCycle(handles_, group);
  EXPECT_EQ(logged(Level::Error), std::vector<std::string>{"error reading values for topic plant/values: EOF"});
  EXPECT_TRUE(publisher_->published().empty());

  log_.clear();
  // An empty result list is not a failed read: the endpoint is logged as missing and the cycle
  // still tries to publish, which is how the publish error comes about.
  nodes_->setReadValuesResult(std::vector<opcua::DataValue>{});
  publisher_->failPublishes(Error("not connected to the broker"));
  runValueCycle(handles_, group);
  EXPECT_EQ(logged(Level::Error),
            (std::vector<std::string>{"node ID ns=3;i=1 not found in response",
                                      "Error publishing to topic plant/values: not connected to the broker"}));
}

TEST_F(ValueExportTest, ANodeUnreachableReadEndsTheProcessAfterThreeLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Unlike "EOF" in the test above, this error carries the time-out code, and that makes the same
  // failed read fatal.
  nodes_->setReadValuesResult(statusError("StatusBadTimeout", 0x800A0000, "The operation timed out."));
  EXPECT_EXIT(runValueCycle(handles_, ValueGroup(groupConfig({{"x", "Int", "", "ns=3;i=1"}}))),
              ::testing::ExitedWithCode(1),
              "error reading values for topic plant/values: The operation timed out. StatusBadTimeout(.|\n)*"
              "Critical error in ExportValues: The operation timed out. StatusBadTimeout(.|\n)*"
              "NodeID unreachable - exiting program");
}

TEST_F(ValueExportTest, TheCycleThatDoesNotWaitPublishesAtOnceAndHandsAFailedReadToAWorker) {
  nodes_->setValue("ns=3;i=1", v<int16_t>(7));
  auto group = std::make_shared<const ValueGroup>(groupConfig({{"x", "Int", "", "ns=3;i=1"}}));
  // Collects the jobs without running them, so the test can look at the state between the read's
  // outcome and the worker's part.
  std::vector<std::function<void()>> posted;
  int finished = 0;
  auto post = [&](std::function<void()> job) { posted.push_back(std::move(job)); };

  startValueCycle(
      handles_, group, [&] { ++finished; }, post);
  // The fake delivers the result before startValueCycle returns, so the counts can be checked
  // without waiting. A good read must publish directly, with no job posted.
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(posted.empty());
  ASSERT_EQ(publisher_->published().size(), 1u);
  EXPECT_TRUE(publisher_->published()[0].object == (JsonObject{{"timestamp", now()}, {"x", int64_t{7}}}));

  // The read's outcome may arrive on the OPC UA receiving thread, where the
  // exit (which closes the session) must not run: a failed read is only
  // reported on the worker that runs the posted job, and the cycle is
  // finished at once.
  nodes_->setReadValuesResult(statusError("StatusBadTimeout", 0x800A0000, "The operation timed out."));
  startValueCycle(
      handles_, group, [&] { ++finished; }, post);
  // The finished callback has to come on failure too: a timer whose cycle does not report its end
  // starts no further one.
  EXPECT_EQ(finished, 2);
  ASSERT_EQ(posted.size(), 1u);
  // Nothing is logged before the job runs, so the error lines and the exit stay together on the
  // worker.
  EXPECT_TRUE(logged(Level::Error).empty());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The job runs in the child process, where it may end the process; here it stays unrun.
  EXPECT_EXIT(posted[0](), ::testing::ExitedWithCode(1),
              "error reading values for topic plant/values: The operation timed out. StatusBadTimeout(.|\n)*"
              "NodeID unreachable - exiting program");
}

TEST(LocalRFC3339, WritesWholeSecondsAndTheLocalOffset) {
  const char* saved = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string savedZone = saved ? saved : "";
  // The 999 ms must be dropped, not rounded: the expected second is 05, not 06.
  const auto time = std::chrono::system_clock::time_point(1740830405s) + 999ms;  // 12:00:05.999Z
  // POSIX zone strings count hours west of UTC as positive, so CET-1 gives +01:00 and NST+3:30
  // gives -03:30: 12:00:05 less 3:30 is 08:30:05.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"UTC0", "2025-03-01T12:00:05Z"},
      {"CET-1", "2025-03-01T13:00:05+01:00"},
      {"NST+3:30", "2025-03-01T08:30:05-03:30"},
  };
  for (const auto& [zone, expected] : cases) {
    setenv("TZ", zone, 1);
    // Makes the C library take up the changed TZ before the local time is worked out.
    tzset();
    EXPECT_EQ(localRfc3339(time), expected) << zone;
  }
  // A TZ that was not set is removed again rather than set to empty, and tzset then restores the
  // zone for the tests that follow in this process.
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// The group timers, run by the service on a fake clock.
class ValueTimerTest : public ActivityTest {
 protected:
  // Moves the fake clock forward in 100 ms steps; at each whole multiple of
  // `period` waits until `perTick` more messages arrived, so every cycle
  // reads the clock at its own tick.
  void advanceTicks(std::chrono::seconds period, int ticks, size_t perTick) {
    // Counts from the messages already there, so the helper can be called again later in a test.
    size_t expected = publisher_->published().size();
    for (int tick = 0; tick < ticks; ++tick) {
      // A period of 5 s takes 50 steps of 100 ms, and the clock then rests until the messages are
      // in.
      for (auto step = 100ms; step <= period; step += 100ms) clock_->advance(100ms);
      expected += perTick;
      // A failed ASSERT leaves this helper, not the calling test, which then goes on to its own
      // checks.
      ASSERT_TRUE(publisher_->waitForPublished(expected, 10s)) << "tick " << tick + 1;
    }
  }
};

TEST_F(ValueTimerTest, FirstCycleComesOnePeriodAfterStartThenEveryPeriod) {
  nodes_->setValue("ns=3;i=1", v<int16_t>(1));
  VelmoraService service(nodes_, publisher_, clock_);
  service.exportValues({groupConfig({{"x", "Int", "", "ns=3;i=1"}}, 5)});

  advanceTicks(5s, 3, 1);

  const auto published = publisher_->published();
  ASSERT_EQ(published.size(), 3u);
  const auto wallStart = std::chrono::system_clock::time_point(FakeClock::kWallStart);
  // Cycle i is due at 5 * (i + 1) seconds: 5, 10 and 15. A first cycle run at the start would
  // carry the start time and fail here.
  for (size_t i = 0; i < published.size(); ++i) {
    EXPECT_TRUE(published[i].object.at("timestamp") ==
                JsonValue(localRfc3339(wallStart + std::chrono::seconds(5 * (i + 1)))))
        << "cycle " << i + 1 << " ran at " << show(published[i].object.at("timestamp"));
  }
}

TEST_F(ValueTimerTest, GroupsWithAnIntervalBelowOneAreNotStarted) {
  nodes_->setValue("ns=3;i=1", v<int16_t>(1));
  VelmoraService service(nodes_, publisher_, clock_);
  // The two refused groups come before the valid one, so this also shows that a refusal does not
  // stop the rest of the list from starting.
  service.exportValues({groupConfig({{"x", "Int", "", "ns=3;i=1"}}, 0),
                        PublishValueConfigs{"plant/negative", -1, {{"x", "Int", "", "ns=3;i=1"}}},
                        PublishValueConfigs{"plant/running", 1, {{"x", "Int", "", "ns=3;i=1"}}}});

  // One message per tick is expected, from the single group that runs.
  advanceTicks(1s, 3, 1);

  for (const auto& message : publisher_->published()) EXPECT_EQ(message.topic, "plant/running");
  const auto errors = logged(Level::Error);
  // Checked with ASSERT because the lines below index into the list.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("plant/values not started: interval_s is 0"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("plant/negative not started: interval_s is -1"), std::string::npos) << errors[1];
}

}  // namespace
}  // namespace velmora::testing
