// listenStatusResponse: the two polls of the request-status node and their
// one-second sleeps, on a fake clock.
#include "service/status_response.h"

#include <gtest/gtest.h>

#include "service/node_failure.h"
#include "support/fake_clock.h"
#include "support/fake_node_access.h"
#include "value_helpers.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Scripts the reads of the request-status node and checks the code and error that
// listenStatusResponse returns, along with its reads and sleeps. The function reads at most twice
// and takes a code above 20 as the answer. A failed read or a value of another type ends the wait
// with the code 9999, while a time-out keeps the last code read.
const std::string kRequest = "ns=3;s=requestStatus";

TEST(ListenStatusResponse, PollsTwiceOneSecondApartForAnAnswerAbove20) {
  const Error lost = statusError("StatusBadConnectionClosed", 0x80AE0000, "The network connection has been closed.");
  struct Case {
    const char* name;
    std::vector<Result<opcua::Variant>> reads;
    uint16_t code;
    std::string error;  // empty: none
    size_t readCount;
    // A sleep follows each read that brought no answer, the second one included: 10 then 30 sleeps
    // once, 20 twice sleeps two times.
    size_t sleeps;  // of one second each
  };
  // 20 and 21 mark the boundary: 20 keeps the wait going, 21 ends it. The third read in the
  // late-answer row stays in the queue, which the read count of 2 confirms.
  const std::vector<Case> cases = {
      {"10 then 30: accepted after one sleep", {v<uint16_t>(10), v<uint16_t>(30)}, 30, "", 2, 1},
      {"40 at once", {v<uint16_t>(40)}, 40, "", 1, 0},
      {"21 at once", {v<uint16_t>(21)}, 21, "", 1, 0},
      {"20 twice: time-out after two sleeps",
       {v<uint16_t>(20), v<uint16_t>(20)},
       20,
       "controlsystem did not respond in time",
       2,
       2},
      {"10 then 0: the last code with the time-out",
       {v<uint16_t>(10), v<uint16_t>(0)},
       0,
       "controlsystem did not respond in time",
       2,
       2},
      {"an answer after the second read is not seen",
       {v<uint16_t>(10), v<uint16_t>(10), v<uint16_t>(30)},
       10,
       "controlsystem did not respond in time",
       2,
       2},
      {"first read fails: 9999 at once", {Result<opcua::Variant>(lost)}, 9999, lost.message(), 1, 0},
      {"second read fails", {v<uint16_t>(10), Result<opcua::Variant>(lost)}, 9999, lost.message(), 2, 1},
      {"an Int32 is not an answer",
       {v<int32_t>(30)},
       9999,
       "request-status node holds a value of type Int32, not a UInt16",
       1,
       0},
      {"no value", {opcua::Variant()}, 9999, "request-status node holds no value, not a UInt16", 1, 0},
      {"an array",
       {opcua::Variant::array(opcua::BuiltinType::UInt16, {v<uint16_t>(30)})},
       9999,
       "request-status node holds an array of UInt16, not a UInt16",
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNodeAccess nodes;
    FakeClock clock;
    nodes.queueReads(kRequest, c.reads);

    auto [code, error] = listenStatusResponse(nodes, clock, kRequest);

    EXPECT_EQ(code, c.code);
    EXPECT_EQ(error ? error.message() : "", c.error);
    // Time-outs and wrong types must not count as an unreachable node, or a slow control system
    // would end the process. Rows that expect the lost connection are exempt from this check.
    EXPECT_FALSE(c.error != lost.message() && isNodeUnreachableError(error));
    EXPECT_EQ(nodes.callCount(), c.readCount);
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>(c.sleeps, 1s));
  }
}

}  // namespace
}  // namespace velmora::testing
