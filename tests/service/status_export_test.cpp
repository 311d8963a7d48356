// The status export: the exchange per named system, in order, its messages,
// warnings and pauses, and the cycle-level errors.
#include "service/status_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "activity_fixture.h"
#include "control_system.h"
#include "data/opcua/time_text.h"
#include "service/velmora_service.h"
#include "utils/process_exit.h"
#include "utils/stop_signals.h"
#include "value_helpers.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using logger::Level;
using Strings = std::vector<std::string>;

// Runs the status cycle against a simulated control system and checks every trace it leaves: node
// operations, messages, log lines and sleeps. A cycle reads the array dimensions to learn how many
// systems exist, then for each number with a name writes the system number, resets and raises the
// request, polls for the answer, reads the status and publishes it. The simulated system supplies
// the answers, while the fake clock records the sleeps and moves the wall time that ends up in the
// messages. Errors that mean an unreachable node end the process, so those cases run in child
// processes. The last test drives the same cycle through the service's timer.
const PublishingStatusConfig kStatus{
    "plant/status", 10,
    PublishingStatusBindings{"ns=3;s=requestStatus", "ns=3;s=state", "ns=3;s=system", "ns=3;s=systems"}};

class StatusExportTest : public ActivityTest {
 protected:
  // Attaches the simulated system before each test body, so a test that changes its answers
  // attaches it again afterwards.
  StatusExportTest() { control_.attach(*nodes_); }

  // The node operations of one exchange that ends with `reads` reads of the request node.
  static Strings exchange(int system, int requestReads, bool readStatus) {
    // The order is part of the contract: the system number is in place before the request is
    // raised, and the request node goes to 0 before 10, so each exchange starts from a cleared
    // request.
    Strings ops = {"WriteValue ns=3;s=system Int16 " + std::to_string(system),
                   "WriteValue ns=3;s=requestStatus UInt16 0", "WriteValue ns=3;s=requestStatus UInt16 10"};
    // One read per poll: an answer of 30 at once takes one, 10 followed by 30 takes two.
    for (int i = 0; i < requestReads; ++i) ops.push_back("ReadValue ns=3;s=requestStatus");
    // The status node is read only when the request was accepted, so callers pass false for an
    // exchange that ends earlier.
    if (readStatus) ops.push_back("ReadValue ns=3;s=state");
    return ops;
  }

  // Expected timestamp once the cycle has slept this long in total, because the fake clock's wall
  // time starts at kWallStart and advances with each sleep.
  std::string wallAfter(std::chrono::seconds seconds) const {
    return localRfc3339(std::chrono::system_clock::time_point(FakeClock::kWallStart) + seconds);
  }

  ControlSystem control_{"ns=3;s=requestStatus", "ns=3;s=system", "ns=3;s=state", {}, {}};
};

TEST_F(StatusExportTest, AsksEachNamedSystemInOrderAndPublishesItsStatus) {
  // System 1 answers 10 first, which is not yet an answer, and 30 on the second poll; systems 3
  // and 4 accept at once. System 2 has no entry because the mapping below does not name it.
  control_.answers = {{1, {v<uint16_t>(10), v<uint16_t>(30)}}, {3, {v<uint16_t>(30)}}, {4, {v<uint16_t>(30)}}};
  control_.statuses = {{1, v<int16_t>(5)}, {3, text("running")}, {4, v<int16_t>(7)}};
  control_.attach(*nodes_);
  // Four systems exist but three are named, so the cycle must step over number 2 without touching
  // a node.
  nodes_->setArrayDimensions("ns=3;s=systems", std::vector<uint32_t>{4});

  runStatusCycle(handles_, kStatus, {{"A", 1}, {"C", 3}, {"timestamp", 4}});

  // The whole call list is compared, so an extra read, a missing reset or an operation for system
  // 2 would fail here. The dimensions are read once for the cycle, not once per system.
  Strings expected = {"ReadArrayDimensions ns=3;s=systems"};
  for (const auto& ops : {exchange(1, 2, true), exchange(3, 1, true), exchange(4, 1, true)}) {
    expected.insert(expected.end(), ops.begin(), ops.end());
  }
  EXPECT_EQ(describe(nodes_->calls()), expected);
  // One second in the wait for A, then the pause after each system.
  EXPECT_EQ(clock_->sleeps(), (std::vector<Clock::Duration>{1s, 1s, 1s, 1s}));

  // The timestamps follow the sleeps: A is published after its one-second wait, at 1 s, and C
  // after the pause that follows A, at 2 s.
  const auto published = publisher_->published();
  ASSERT_EQ(published.size(), 3u);
  for (const auto& message : published) EXPECT_EQ(message.topic, "plant/status");
  EXPECT_TRUE(published[0].object == (JsonObject{{"A", v<int16_t>(5)}, {"timestamp", wallAfter(1s)}}));
  EXPECT_TRUE(published[1].object == (JsonObject{{"C", text("running")}, {"timestamp", wallAfter(2s)}}));
  // A system named "timestamp" leaves one member, holding the status.
  EXPECT_TRUE(published[2].object == (JsonObject{{"timestamp", v<int16_t>(7)}}));

  EXPECT_EQ(logged(Level::Info), (Strings{"Result value for key A: 5", "Result value for key C: running",
                                          "Result value for key timestamp: 7"}));
  // The unnamed system 2 leaves only a debug line, and the trailing line break is part of the
  // expected text.
  EXPECT_EQ(logged(Level::Debug), (Strings{"Key A found for value 1", "no key found for value 2\n",
                                           "Key C found for value 3", "Key timestamp found for value 4"}));
  EXPECT_TRUE(logged(Level::Warning).empty());
}

// Each row scripts the answers of a single system and lists all that must follow, so a change in
// one branch of the exchange shows up as a difference in log, messages or sleeps.
TEST_F(StatusExportTest, EachOutcomeOfTheExchangeHasItsLinesAndPause) {
  struct Case {
    const char* name;
    std::vector<Result<opcua::Variant>> answers;
    bool statusReadFails;
    bool publishFails;
    Strings errors;
    Strings warnings;
    size_t published;
    // Sleeps from the polling and the pause after the system, in one list. With 10 answered twice,
    // each poll is followed by one second and the pause adds a third: {1s, 1s, 1s}.
    std::vector<Clock::Duration> sleeps;
  };
  // An answer of 50 gets the same warnings as a time-out but no error line and no polling sleep,
  // as it is above 20 and ends the wait at once. A failed or mistyped read reports the code 9999.
  // The errors here carry no status code, so the cycle logs them and returns instead of ending the
  // process.
  const std::vector<Case> cases = {
      {"rejected", {v<uint16_t>(40)}, false, false, {}, {"Controlsystem rejected"}, 0, {1s}},
      {"no answer",
       {v<uint16_t>(10), v<uint16_t>(10)},
       false,
       false,
       {"Error waiting for controlsystem response: controlsystem did not respond in time"},
       {"Controlsystem did not respond in time, Status: 10", "Value was not read for key A"},
       0,
       {1s, 1s, 1s}},
      {"an unknown answer",
       {v<uint16_t>(50)},
       false,
       false,
       {},
       {"Controlsystem did not respond in time, Status: 50", "Value was not read for key A"},
       0,
       {1s}},
      {"the request node cannot be read",
       {Result<opcua::Variant>(Error("EOF"))},
       false,
       false,
       {"Error waiting for controlsystem response: EOF"},
       {"Controlsystem did not respond in time, Status: 9999", "Value was not read for key A"},
       0,
       {1s}},
      {"the request node holds no UInt16",
       {v<int32_t>(30)},
       false,
       false,
       {"Error waiting for controlsystem response: request-status node holds a value of type Int32, not a UInt16"},
       {"Controlsystem did not respond in time, Status: 9999", "Value was not read for key A"},
       0,
       {1s}},
      {"the status cannot be read: next system at once",
       {v<uint16_t>(30)},
       true,
       false,
       {"Error reading value: EOF"},
       {},
       0,
       {}},
      {"publishing fails", {v<uint16_t>(30)}, false, true, {"Error publishing value broker gone"}, {}, 0, {1s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls, messages and sleeps add up inside the fakes, so each row gets new ones; otherwise the
    // counts of one row would leak into the next.
    nodes_ = std::make_shared<FakeNodeAccess>();
    publisher_ = std::make_shared<FakePublisher>();
    clock_ = std::make_shared<FakeClock>();
    // The fixture's handles_ was built from the earlier fakes, so the cycle needs handles made
    // from the new ones.
    const ActivityHandles fresh{nodes_, publisher_, clock_};
    log_.clear();
    // A copy keeps the fixture's system unchanged, so each row starts from the same state and adds
    // only its own answers.
    ControlSystem cs = control_;
    cs.answers = {{1, c.answers}};
    cs.attach(*nodes_);
    nodes_->setArrayDimensions("ns=3;s=systems", std::vector<uint32_t>{1});
    if (c.statusReadFails) {
      // One failed read is enough, since the cycle does not retry the status and goes on to the
      // next system without a pause.
      nodes_->queueReads("ns=3;s=state", {Result<opcua::Variant>(Error("EOF"))});
    } else {
      nodes_->setValue("ns=3;s=state", v<int16_t>(3));
    }
    if (c.publishFails) publisher_->failPublishes(Error("broker gone"));

    runStatusCycle(fresh, kStatus, {{"A", 1}});

    EXPECT_EQ(logged(Level::Error), c.errors);
    EXPECT_EQ(logged(Level::Warning), c.warnings);
    EXPECT_EQ(publisher_->published().size(), c.published);
    EXPECT_EQ(clock_->sleeps(), c.sleeps);
  }
}

// Every row must stop after the single read of the dimensions: a write to the system or request
// node here would disturb the control system for nothing.
TEST_F(StatusExportTest, CyclesWithoutSystemsToAskTouchOnlyTheSystemLengthNode) {
  struct Case {
    const char* name;
    Result<std::vector<uint32_t>> dimensions;
    SystemMapping mapping;
    Strings errors;
    Strings warnings;
  };
  // With N = 3 the cycle walks 1 to 3, so names for 0, -1 and 4 are not matched. A count of 0 is a
  // valid, silent cycle, whereas an empty dimension list is an error. 32768 is one more than an
  // Int16 holds, and 4294967295 is the largest UInt32, which would become -1 if it were narrowed
  // to 32 signed bits.
  const std::vector<Case> cases = {
      {"dimensions cannot be read", Error("EOF"), {{"A", 1}}, {"Error reading value: EOF"}, {}},
      {"no array dimensions",
       std::vector<uint32_t>{},
       {{"A", 1}},
       {"Error reading value: system-length node ns=3;s=systems reports no array dimensions"},
       {}},
      {"no systems", std::vector<uint32_t>{0}, {{"A", 1}}, {}, {}},
      {"numbers 0, negative and above N are never asked",
       std::vector<uint32_t>{3},
       {{"Zero", 0}, {"Negative", -1}, {"Above", 4}},
       {},
       {}},
      // System numbers are Int16: a longer list is an error for the cycle, whatever the mapping names.
      {"more systems than an Int16 can number",
       std::vector<uint32_t>{32768},
       {{"A", 1}, {"Big", 32768}},
       {"Error reading value: system-length node ns=3;s=systems reports 32768 systems, more than the 32767 an Int16 "
        "system number can name"},
       {}},
      {"the largest array dimension",
       std::vector<uint32_t>{4294967295u},
       {{"A", 1}},
       {"Error reading value: system-length node ns=3;s=systems reports 4294967295 systems, more than the 32767 an "
        "Int16 system number can name"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nodes_ = std::make_shared<FakeNodeAccess>();
    clock_ = std::make_shared<FakeClock>();
    // The publisher is shared by all rows, so the check after the loop covers every one of them.
    const ActivityHandles fresh{nodes_, publisher_, clock_};
    log_.clear();
    nodes_->setArrayDimensions("ns=3;s=systems", c.dimensions);

    runStatusCycle(fresh, kStatus, c.mapping);

    EXPECT_EQ(describe(nodes_->calls()), Strings{"ReadArrayDimensions ns=3;s=systems"});
    EXPECT_EQ(logged(Level::Error), c.errors);
    EXPECT_EQ(logged(Level::Warning), c.warnings);
    EXPECT_TRUE(clock_->sleeps().empty());
  }
  EXPECT_TRUE(publisher_->published().empty());
}

TEST_F(StatusExportTest, NodeUnreachableErrorsEndTheProcessWithTheirContext) {
  // Each EXPECT_EXIT runs its cycle in a child process, so the exit leaves this process and its
  // fixture untouched, and the next case builds on the setup before it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  nodes_->setArrayDimensions("ns=3;s=systems", Result<std::vector<uint32_t>>(nodeIdUnknownError()));
  EXPECT_EXIT(runStatusCycle(handles_, kStatus, {{"A", 1}}), ::testing::ExitedWithCode(1),
              "Error reading value: The node id refers(.|\n)*Critical error in ExportStatus.ReadArrayDimensions");

  // With the dimensions readable, the cycle gets past its first read and the failure moves on to
  // the poll of the request node.
  nodes_->setArrayDimensions("ns=3;s=systems", std::vector<uint32_t>{1});
  nodes_->queueReads("ns=3;s=requestStatus",
                     {Result<opcua::Variant>(
                         statusError("StatusBadSessionClosed", 0x80260000, "The session was closed by the client."))});
  EXPECT_EXIT(runStatusCycle(handles_, kStatus, {{"A", 1}}), ::testing::ExitedWithCode(1),
              "Error waiting for controlsystem response: The session was closed(.|\n)*"
              "Critical error in ExportStatus.listenStatusResponse");

  // An accepted request takes the cycle to its last read, so the three cases together cover each
  // kind of read in the exchange and the context name it logs.
  control_.answers = {{1, {v<uint16_t>(30)}}};
  control_.attach(*nodes_);  // the status-value node holds nothing: unknown node
  EXPECT_EXIT(runStatusCycle(handles_, kStatus, {{"A", 1}}), ::testing::ExitedWithCode(1),
              "Error reading value: The node id refers(.|\n)*Critical error in ExportStatus.ReadValue");
}

// Once running, the stop goes to the waiting main thread and the cycle ends
// where it asked: nothing about the system is logged after the request.
TEST_F(StatusExportTest, OnceRunningTheCycleEndsWhereItAskedForTheStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  nodes_->setArrayDimensions("ns=3;s=systems", std::vector<uint32_t>{1});
  nodes_->queueReads("ns=3;s=requestStatus",
                     {Result<opcua::Variant>(
                         statusError("StatusBadSessionClosed", 0x80260000, "The session was closed by the client."))});
  // The detached thread plays the main thread waiting for a stop. The handler holds the exit up
  // for 300 ms, which gives the cycle time to return and print its line before the process ends.
  // Exit status 3 would mean that the stop did not end the process within 10 s. The absent
  // time-out text shows that the cycle did not go on to its usual warnings.
  EXPECT_EXIT(
      {
        onProcessExit([] { std::this_thread::sleep_for(300ms); });  // as closing the session takes time
        std::thread([] { endProcess(waitForStop()); }).detach();
        std::this_thread::sleep_for(300ms);  // the wait has begun
        runStatusCycle(handles_, kStatus, {{"A", 1}});
        std::fputs("cycle returned\n", stderr);
        std::this_thread::sleep_for(10s);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::ContainsRegex("Critical error in ExportStatus.listenStatusResponse(.|\n)*"
                                                "NodeID unreachable - exiting program"),
                       ::testing::HasSubstr("cycle returned"),
                       ::testing::Not(::testing::HasSubstr("did not respond in time"))));
}

TEST_F(StatusExportTest, TheServiceRunsCyclesAtTheIntervalAndSkipsIntervalsBelowOne) {
  // With no systems, a cycle makes exactly one node call, so the call count tells how many cycles
  // ran.
  nodes_->setArrayDimensions("ns=3;s=systems", std::vector<uint32_t>{0});
  VelmoraService service(nodes_, publisher_, clock_);
  PublishingStatusConfig off = kStatus;
  off.interval = 0;
  service.exportStatus(off, {{"A", 1}});
  EXPECT_EQ(logged(Level::Info),
            Strings{"Status export not started: interval_s is 0, it must be between 1 and 3153600000"});

  PublishingStatusConfig every2 = kStatus;
  every2.interval = 2;
  service.exportStatus(every2, {{"A", 1}});
  // The interval is 2 s: at 1.9 s nothing may have run, and the next 100 ms complete it.
  clock_->advance(1900ms);
  // Cycles run on the scheduler's threads in real time, so a cycle started too early needs a
  // moment to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(nodes_->callCount(), 0u);
  clock_->advance(100ms);
  // The deadline uses the real clock, because the fake one stands still while the worker picks up
  // the cycle.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (nodes_->callCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(describe(nodes_->calls()), Strings{"ReadArrayDimensions ns=3;s=systems"});
}

}  // namespace
}  // namespace velmora::testing
