// Command handling: the exchange per command, its outcomes, and payloads from
// anyone who can publish to the topic.
#include "service/command_handling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "activity_fixture.h"
#include "control_system.h"
#include "service/velmora_service.h"
#include "utils/process_exit.h"
#include "utils/stop_signals.h"
#include "value_helpers.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using logger::Level;
using Strings = std::vector<std::string>;

// exchange() and the expected call lists below spell these node ids out again as literal text, so
// a changed id has to be changed there as well. The namespace ns=4 also sets these nodes apart
// from the ns=5 binding in the subscription test.
const Binding kNodes{"ns=4;s=requestStatus", "ns=4;s=command", "ns=4;s=system", "ns=4;s=systems"};
// Big carries 40000, above the Int16 maximum of 32767, so a command for it has to be refused
// because of the system number even when its code, such as 2, would fit.
const SystemMapping kSystems{{"Korlan1", 1}, {"Korlan2", 2}, {"Big", 40000}};
const std::string kTopic = "plant/commands";

// The node operations of one command exchange with `requestReads` polls.
Strings exchange(int system, int command, int requestReads) {
  // The order is the contract: the request is reset to 0, system and command are filled in, and 10
  // comes last because it makes the controller act on what the two nodes hold. The scripted
  // control system depends on this too, since at the 10 it picks its answers by the system number
  // written before.
  Strings ops = {"WriteValue ns=4;s=requestStatus UInt16 0", "WriteValue ns=4;s=system Int16 " + std::to_string(system),
                 "WriteValue ns=4;s=command Int16 " + std::to_string(command),
                 "WriteValue ns=4;s=requestStatus UInt16 10"};
  // One read is expected per scripted answer consumed, so a handler that polled once too often or
  // stopped early would change the length of the list.
  for (int i = 0; i < requestReads; ++i) ops.push_back("ReadValue ns=4;s=requestStatus");
  ops.push_back("WriteValue ns=4;s=requestStatus UInt16 0");
  return ops;
}

// Decoding and exchange run without the queue or its worker, so the calls and log lines are
// complete as soon as handle() returns and need no waiting.
class CommandTest : public ActivityTest {
 protected:
  void answer(std::map<int, std::vector<Result<opcua::Variant>>> answers) {
    // attach() copies the struct into shared state held by the write hook, so this temporary may
    // end here. The status node is empty and no statuses are given, because a command exchange
    // reads only the request-status node. The hook goes onto the fake that nodes_ points to now; a
    // test that replaces nodes_ must call answer() again.
    ControlSystem{kNodes.requestStatusNodeId, kNodes.systemNodeId, "", std::move(answers), {}}.attach(*nodes_);
  }
  // What the handler and the queue's worker do for one message, on this thread.
  void handle(const std::string& payload) {
    // Decoding yields one Command per accepted member and logs the refused ones itself. A payload
    // with nothing to send gives an empty list, and the node fake is then not touched.
    for (const Command& command : decodeCommandMessage(kNodes, kSystems, kTopic, payload, clock_->now())) {
      runCommandExchange(*nodes_, *clock_, command);
    }
  }
};

TEST_F(CommandTest, ACommandIsWrittenRaisedAwaitedAndClearedInOrder) {
  // The first poll still finds the 10 just raised, which means no answer yet; the second finds 30,
  // which means accepted. That makes two reads with one pause between them.
  answer({{1, {v<uint16_t>(10), v<uint16_t>(30)}}});
  const std::string payload = R"({"Korlan1": 2})";

  handle(payload);

  EXPECT_EQ(describe(nodes_->calls()), exchange(1, 2, 2));
  EXPECT_EQ(logged(Level::Info), Strings{"Message received on topic plant/commands: " + payload});
  EXPECT_EQ(logged(Level::Debug), Strings{"Binding System Korlan1 matched with SystemNumber 1 with value: 2"});
  EXPECT_EQ(logged(Level::Warning), Strings{"Controlsystem accepted the value: 2"});
  EXPECT_TRUE(logged(Level::Error).empty());
  // The fake clock records the pause instead of waiting, so exactly one entry of 1 s proves that
  // the handler sleeps between the polls and not after the final one.
  EXPECT_EQ(clock_->sleeps(), std::vector<Clock::Duration>{1s});
  EXPECT_TRUE(publisher_->published().empty());
}

TEST_F(CommandTest, EveryOutcomeIsLoggedAndTheRequestIsClearedAfterIt) {
  struct Case {
    const char* payload;
    std::vector<Result<opcua::Variant>> answers;
    // The fraction is cut toward zero before writing, while the log keeps the number as received:
    // -2.9 is written as -2 but reported as -2.9.
    int command;  // as written into the command node
    int requestReads;
    Strings errors;
    Strings warnings;
  };
  // The range check applies to the truncated number, so 32767.9 becomes 32767 and -32768.5 becomes
  // -32768, and both pass. Status 30 is accepted and 40 rejected, and another status such as 25
  // ends the wait after one read. A status still at 10 on the second read times out. When the read
  // fails or yields the wrong type there is no status to report, and 9999 stands in its place in
  // the warning.
  const std::vector<Case> cases = {
      {R"({"Korlan1": 2.9})", {v<uint16_t>(30)}, 2, 1, {}, {"Controlsystem accepted the value: 2.9"}},
      {R"({"Korlan1": -2.9})", {v<uint16_t>(40)}, -2, 1, {}, {"Controlsystem rejected the value: -2.9"}},
      {R"({"Korlan1": 1e3})", {v<uint16_t>(30)}, 1000, 1, {}, {"Controlsystem accepted the value: 1000"}},
      {R"({"Korlan1": 32767.9})", {v<uint16_t>(30)}, 32767, 1, {}, {"Controlsystem accepted the value: 32767.9"}},
      {R"({"Korlan1": -32768.5})", {v<uint16_t>(30)}, -32768, 1, {}, {"Controlsystem accepted the value: -32768.5"}},
      {R"({"Korlan1": 5})",
       {v<uint16_t>(10), v<uint16_t>(10)},
       5,
       2,
       {"Error waiting for controlsystem response: controlsystem did not respond in time"},
       {"Controlsystem did not respond in time, Status: 10"}},
      {R"({"Korlan1": 5})", {v<uint16_t>(25)}, 5, 1, {}, {"Controlsystem did not respond in time, Status: 25"}},
      {R"({"Korlan1": 5})",
       {Result<opcua::Variant>(Error("EOF"))},
       5,
       1,
       {"Error waiting for controlsystem response: EOF"},
       {"Controlsystem did not respond in time, Status: 9999"}},
      {R"({"Korlan1": 5})",
       {v<int16_t>(30)},
       5,
       1,
       {"Error waiting for controlsystem response: request-status node holds a value of type Int16, not a UInt16"},
       {"Controlsystem did not respond in time, Status: 9999"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // A fresh fake per case drops the recorded calls and any answers left in the queue; otherwise
    // the comparison with a single exchange would fail from the second case on. The shared handles
    // must point to the same object.
    nodes_ = std::make_shared<FakeNodeAccess>();
    handles_.nodes = nodes_;
    log_.clear();
    answer({{1, c.answers}});

    handle(c.payload);

    // The closing write of 0 is part of the expected list for failures and timeouts too, so a path
    // that returned early and left the request raised would be caught.
    EXPECT_EQ(describe(nodes_->calls()), exchange(1, c.command, c.requestReads));
    EXPECT_EQ(logged(Level::Error), c.errors);
    EXPECT_EQ(logged(Level::Warning), c.warnings);
  }
}

TEST_F(CommandTest, EachKnownSystemGetsItsExchangeAndOtherNamesAWarning) {
  answer({{1, {v<uint16_t>(30)}}, {2, {v<uint16_t>(40)}}});

  // Names are matched by exact case: korlan1 is as unknown as Korlan3. Neither may add a node call
  // or keep the two known systems from being served.
  handle(R"({"Korlan2": 4, "korlan1": 9, "Korlan1": 3, "Korlan3": 1})");

  // Members are handled in no defined order; each exchange is complete.
  Strings first = exchange(1, 3, 1), second = exchange(2, 4, 1);
  // Both complete orders are built up front. Interleaved exchanges would match neither, and they
  // would be harmful because both commands share the same system, command and request nodes.
  Strings oneThenTwo = first, twoThenOne = second;
  oneThenTwo.insert(oneThenTwo.end(), second.begin(), second.end());
  twoThenOne.insert(twoThenOne.end(), first.begin(), first.end());
  const Strings calls = describe(nodes_->calls());
  EXPECT_TRUE(calls == oneThenTwo || calls == twoThenOne) << ::testing::PrintToString(calls);

  const Strings warnings = logged(Level::Warning);
  for (const char* line :
       {"Binding key korlan1 not found in the message", "Binding key Korlan3 not found in the message",
        "Controlsystem accepted the value: 3", "Controlsystem rejected the value: 4"}) {
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), line), 1) << line;
  }
  // Together with the single count per line above, a total of four rules out any further warning.
  EXPECT_EQ(warnings.size(), 4u);
}

TEST_F(CommandTest, AFailedSystemOrCommandWriteRaisesNoRequest) {
  const Error lost("EOF");
  // This error is never injected. It supplies the text expected when the server answers a write
  // with the bare code 0x803B0000 and no error object, so the handler has to derive name and
  // description from the code.
  const Error notWritable =
      statusError("StatusBadNotWritable", 0x803B0000, "The access level does not allow writing to the Node.");
  struct Case {
    const char* name;
    std::string failingNode;
    std::pair<uint32_t, Error> result;
    // The failing write is itself recorded, so it is the last entry. Neither the 10 nor a closing
    // 0 follows, since the request was never raised.
    Strings calls;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"system write not sent",
       kNodes.systemNodeId,
       {0x80000000u, lost},
       {"WriteValue ns=4;s=requestStatus UInt16 0", "WriteValue ns=4;s=system Int16 1"},
       "Command 2.5 for system Korlan1 on topic plant/commands not sent: writing the system node failed: EOF"},
      {"command write refused",
       kNodes.commandNodeId,
       {0x803B0000u, Error()},
       {"WriteValue ns=4;s=requestStatus UInt16 0", "WriteValue ns=4;s=system Int16 1",
        "WriteValue ns=4;s=command Int16 2"},
       "Command 2.5 for system Korlan1 on topic plant/commands not sent: writing the command node failed: " +
           notWritable.message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nodes_ = std::make_shared<FakeNodeAccess>();
    handles_.nodes = nodes_;
    log_.clear();
    // An accepting answer is scripted although it must stay unused: if the request were raised
    // after all, the outcome warning would appear and the check for no warnings would fail.
    answer({{1, {v<uint16_t>(30)}}});
    // The failure is tied to one node, so the initial reset of the request status still succeeds
    // and the case reaches the write it is about.
    nodes_->failWrites(c.failingNode, c.result);

    handle(R"({"Korlan1": 2.5})");

    // Request 10 would make the controller carry out the command it had before.
    EXPECT_EQ(describe(nodes_->calls()), c.calls);
    EXPECT_EQ(logged(Level::Error), Strings{c.error});
    EXPECT_TRUE(logged(Level::Warning).empty()) << ::testing::PrintToString(logged(Level::Warning));
  }
}

TEST_F(CommandTest, PayloadsThatAreNoValidCommandWriteNothing) {
  // This is well-formed JSON nested 100,000 levels deep. Code that recursed once per level, while
  // parsing, describing or destroying the value, could exhaust the stack.
  const std::string deepArray = std::string(100000, '[') + std::string(100000, ']');
  std::string manyMembers = "{";
  // The comma is put before every member but the first, giving {"m0":1,"m1":1 and so on. None of
  // the names is a configured system, so 5,000 warnings are due.
  for (int i = 0; i < 5000; ++i) manyMembers += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
  manyMembers += "}";
  struct Case {
    std::string name;
    std::string payload;
    std::string error;    // the decoding error line starts with this; empty: none
    std::string warning;  // one warning line; empty: none
    size_t warnings;
  };
  // Three stages can refuse a payload. Text that does not parse, or a number like 1e400 that no
  // double can hold, gives a decoding error; so does valid JSON that is not an object, except
  // null, which counts as having no members. Within an object, a bad member gives a warning
  // instead. 18446744073709551616 is one more than the largest unsigned 64-bit integer, so it is
  // held as a double, shown as 1.8446744073709552e+19, and then fails the Int16 check.
  const std::vector<Case> cases = {
      {"invalid JSON", R"({"Korlan1": )", "Error decoding JSON: [json.exception.parse_error", "", 0},
      {"empty payload", "", "Error decoding JSON: [json.exception.parse_error", "", 0},
      {"trailing garbage", R"({"Korlan1": 2} x)", "Error decoding JSON: [json.exception.parse_error", "", 0},
      {"invalid UTF-8", "{\"Korlan1\xff\": 2}", "Error decoding JSON: [json.exception.parse_error", "", 0},
      {"an array", "[1,2]", "Error decoding JSON: cannot decode an array into an object", "", 0},
      {"a string", R"("Korlan1")", "Error decoding JSON: cannot decode the string \"Korlan1\" into an object", "", 0},
      {"a number", "2", "Error decoding JSON: cannot decode the number 2 into an object", "", 0},
      {"null", "null", "", "", 0},
      {"an empty object", "{}", "", "", 0},
      {"deeply nested arrays", deepArray, "Error decoding JSON: cannot decode an array", "", 0},
      {"unclosed deep nesting", std::string(100000, '['), "Error decoding JSON: [json.exception.parse_error", "", 0},
      {"a deep value for a system", "{\"Korlan1\": " + deepArray + "}", "",
       "Command for system Korlan1 is not a number but an array; nothing written", 1},
      {"a string value", R"({"Korlan1": "2"})", "",
       "Command for system Korlan1 is not a number but the string \"2\"; nothing written", 1},
      {"a null value", R"({"Korlan1": null})", "",
       "Command for system Korlan1 is not a number but null; nothing written", 1},
      {"a Boolean value", R"({"Korlan1": true})", "",
       "Command for system Korlan1 is not a number but true; nothing written", 1},
      {"an object value", R"({"Korlan1": {"code": 2}})", "",
       "Command for system Korlan1 is not a number but an object; nothing written", 1},
      {"a code above Int16", R"({"Korlan1": 32768})", "",
       "Command 32768 for system Korlan1 does not fit the Int16 of the command node; nothing written", 1},
      {"a code below Int16", R"({"Korlan1": -32769})", "",
       "Command -32769 for system Korlan1 does not fit the Int16 of the command node; nothing written", 1},
      {"an exponent beyond double", R"({"Korlan1": 1e400})", "Error decoding JSON: [json.exception.out_of_range", "",
       0},
      {"a huge integer", R"({"Korlan1": 18446744073709551616})", "",
       "Command 1.8446744073709552e+19 for system Korlan1 does not fit the Int16 of the command node; nothing written",
       1},
      {"a system number above Int16", R"({"Big": 2})", "",
       "System Big has the number 40000, which does not fit the Int16 of the system node; command 2 not written", 1},
      {"thousands of unknown members", manyMembers, "", "Binding key m0 not found in the message", 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the log is reset per case. The node fake is kept, so the call count after the loop
    // covers all the payloads together.
    log_.clear();

    handle(c.payload);

    const Strings errors = logged(Level::Error);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    } else {
      // A fatal assertion, because the next line indexes the first entry. The check there is for a
      // prefix, which leaves the parser's own detail text open.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
    const Strings warnings = logged(Level::Warning);
    EXPECT_EQ(warnings.size(), c.warnings);
    if (!c.warning.empty() && !warnings.empty()) {
      EXPECT_EQ(warnings[0], c.warning);
    }
    // The info line comes after the decoding error and carries the payload as received.
    const auto entries = log_.entries();
    ASSERT_FALSE(entries.empty());
    const auto info =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.level == Level::Info; });
    ASSERT_NE(info, entries.end());
    // Payloads longer than 1,024 bytes are cut, their length shown.
    const std::string shown = c.payload.size() <= 1024
                                  ? c.payload
                                  : c.payload.substr(0, 1024) + "… (" + std::to_string(c.payload.size()) + " bytes)";
    EXPECT_EQ(info->message, "Message received on topic plant/commands: " + shown);
    if (!c.error.empty()) {
      // The error is logged while decoding, ahead of the info line, so it has to be the first
      // entry of this case.
      EXPECT_EQ(entries.front().level, Level::Error);
    }
  }
  EXPECT_EQ(nodes_->callCount(), 0u);
}

TEST_F(CommandTest, HugePayloadsAreCutInEveryLine) {
  // These are 5 * 1024 * 1024 = 5242880 bytes, the number expected in the cut string below. There
  // the string is shown with its first 64 characters, a much tighter limit than the 1,024 bytes of
  // the payload line.
  const std::string huge(5 * 1024 * 1024, 'x');
  struct Case {
    std::string name;
    std::string payload;
    std::string line;  // a line that starts with this and shows the cut
  };
  const std::vector<Case> cases = {
      {"a string that never ends", "{\"Korlan1\": \"" + huge, "Error decoding JSON: [json.exception.parse_error"},
      {"a huge member name", "{\"" + huge + "\": 2}", "Binding key xxxx"},
      {"a huge string as the command", "{\"Korlan1\": \"" + huge + "\"}",
       "Command for system Korlan1 is not a number but the string \"" + std::string(64, 'x') + "… (5242880 bytes)\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    handle(c.payload);
    const auto entries = log_.entries();
    ASSERT_GE(entries.size(), 2u);
    bool found = false;
    for (const auto& entry : entries) {
      // The longest expected line is the payload line: 42 bytes of lead text, 1,024 of payload and
      // 19 for the ellipsis and the length make 1,085. The bound of 1,200 leaves some room but
      // catches a line that repeats the input uncut.
      EXPECT_LE(entry.message.size(), 1200u) << entry.message.substr(0, 200);
      if (entry.message.rfind(c.line, 0) == 0) {
        found = true;
        EXPECT_NE(entry.message.find("… ("), std::string::npos) << entry.message.substr(0, 200);
      }
    }
    EXPECT_TRUE(found) << c.line;
    EXPECT_TRUE(log_.contains("Message received on topic plant/commands: " + c.payload.substr(0, 1024) + "… (" +
                              std::to_string(c.payload.size()) + " bytes)"));
  }
  EXPECT_EQ(nodes_->callCount(), 0u);
}

TEST_F(CommandTest, ANodeUnreachableWaitEndsTheProcess) {
  // The threadsafe style starts the test binary anew for the child instead of continuing from a
  // fork, which matters where threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  answer({{1, {Result<opcua::Variant>(statusError("StatusBadNotConnected", 0x808A0000, "Not connected."))}}});
  // The exit happens in the child process, so its log can be checked only through stderr. The
  // pattern asks for the three messages in this order and allows other text between them.
  EXPECT_EXIT(handle(R"({"Korlan1": 2})"), ::testing::ExitedWithCode(1),
              "Error waiting for controlsystem response: Not connected. StatusBadNotConnected(.|\n)*"
              "Critical error in ListenCommand.listenStatusResponse(.|\n)*NodeID unreachable - exiting program");
}

// Once running, the stop goes to the waiting main thread and the exchange
// ends where it asked: no outcome line after the request.
TEST_F(CommandTest, OnceRunningTheExchangeEndsWhereItAskedForTheStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  answer({{1, {Result<opcua::Variant>(statusError("StatusBadNotConnected", 0x808A0000, "Not connected."))}}});
  EXPECT_EXIT(
      {
        onProcessExit([] { std::this_thread::sleep_for(300ms); });  // as closing the session takes time
        std::thread([] { endProcess(waitForStop()); }).detach();
        std::this_thread::sleep_for(300ms);  // the wait has begun
        handle(R"({"Korlan1": 2})");
        std::fputs("exchange returned\n", stderr);
        std::this_thread::sleep_for(10s);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("NodeID unreachable - exiting program"),
                       ::testing::HasSubstr("exchange returned"),
                       ::testing::Not(::testing::HasSubstr("did not respond in time"))));
}

TEST_F(CommandTest, ListenCommandSubscribesEachTopicInOrderWithItsOwnNodes) {
  const Binding other{"ns=5;s=requestStatus", "ns=5;s=command", "ns=5;s=system", "ns=5;s=systems"};
  publisher_->failSubscribe("plant/refused", Error("not authorised"));
  // answer() is bound to kNodes, so the control system for the ns=5 nodes is attached directly. It
  // knows system 2 alone, the number of Korlan2.
  ControlSystem{other.requestStatusNodeId, other.systemNodeId, "", {{2, {v<uint16_t>(30)}}}, {}}.attach(*nodes_);
  {
    VelmoraService service(nodes_, publisher_, clock_);

    service.listenCommand({{kTopic, kNodes}, {"plant/refused", kNodes}, {"plant/other", other}}, kSystems);

    // Subscribing does not have to be finished when listenCommand returns, so the test waits for
    // the third attempt and for the error line before it looks at either.
    ASSERT_TRUE(publisher_->waitForSubscribeCalls(3, 10s));
    ASSERT_TRUE(log_.waitFor("Error subscribing to topic plant/refused: not authorised", 10s));
    // The refused topic stays in the list and the one after it is still tried, so one failed
    // subscription does not cost the others theirs.
    EXPECT_EQ(publisher_->subscribeCalls(), (Strings{kTopic, "plant/refused", "plant/other"}));
    EXPECT_FALSE(publisher_->deliver("plant/refused", R"({"Korlan2": 7})"));

    ASSERT_TRUE(publisher_->deliver("plant/other", R"({"Korlan2": 7})"));
    // The queue's worker carries the command out; the service's end waits
    // for the exchange under way.
    ASSERT_TRUE(log_.waitFor("Controlsystem accepted the value: 7", 10s));
  }
  // Read after the service's scope has closed. The outcome line awaited above comes before the
  // request is cleared, so the last write could otherwise be missing from the six calls: reset,
  // system, command, raise, one read and clear.
  const Strings calls = describe(nodes_->calls());
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[2], "WriteValue ns=5;s=command Int16 7");
  EXPECT_TRUE(log_.contains("Message received on topic plant/other: {\"Korlan2\": 7}"));
}

}  // namespace
}  // namespace velmora::testing
