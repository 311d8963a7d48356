// The real binary against a real broker and the control-system simulator:
// nodes that are missing or vanish under the value export, the status and
// command handshakes with each answer of the controller, commands after a
// broker restart, and SIGINT while a command waits for its answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gateway_process.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "opcua_sim.h"

namespace velmora::testing {
namespace {

using ::testing::HasSubstr;
using velmora::testing::OpcuaSim;
using velmora::testing::OpcuaSimOptions;
using namespace std::chrono_literals;

// Indented by two spaces so that it nests under `publishingStatus:`. The literal joined in front
// must end with a line break, or the `bindings:` key would run on from its last line.
const char* kStatusBindings = R"(  bindings:
    requestStatusNodeId: ns=1;s=ApiFeeding.GetApiData.requestStatus
    statusValueNodeId: ns=1;s=ApiFeeding.GetApiData.state
    systemNodeId: ns=1;s=ApiFeeding.GetApiData.system
    systemLengthNodeId: ns=1;s=ApiFeeding.GetApiData.systems
)";

// Two spaces deeper than the status fragment, because these bindings belong to an item of the
// `subscribingStatus` list.
const char* kCommandBindings = R"(    bindings:
      requestStatusNodeId: ns=1;s=ApiFeeding.SetApiData.requestStatus
      commandNodeId: ns=1;s=ApiFeeding.SetApiData.command
      systemNodeId: ns=1;s=ApiFeeding.SetApiData.system
      systemLengthNodeId: ns=1;s=ApiFeeding.SetApiData.systems
)";

// The handshake traffic of one node set ("GetApiData" or "SetApiData") as the
// simulator saw it: "requestStatus:UInt16=10" for a write, "answer=30" for its answer.
std::vector<std::string> handshake(const OpcuaSim& sim, const std::string& set) {
  // Entries keep the order of the simulator's log, so callers can compare whole exchanges step by
  // step. Entries of services other than Answer and Write are dropped.
  std::vector<std::string> seen;
  for (const auto& entry : sim.logEntries()) {
    const std::string node = entry.value("node", "");
    // The dots on both sides make the set name match as a complete path segment, not as part of a
    // longer one.
    if (node.find("ApiFeeding." + set + ".") == std::string::npos) continue;
    if (entry.value("service", "") == "Answer") {
      // An answer carries no node name or type, which sets it apart from a write of the same
      // number.
      seen.push_back("answer=" + entry["value"].dump());
    } else if (entry.value("service", "") == "Write") {
      // Only the last path segment is kept: a write of Int16 2 to
      // `ns=1;s=ApiFeeding.GetApiData.system` becomes `system:Int16=2`.
      seen.push_back(node.substr(node.rfind('.') + 1) + ":" + entry.value("type", "") + "=" + entry["value"].dump());
    }
  }
  return seen;
}

// The predicate ignores the argument it is given and rebuilds the filtered list, since `count`
// refers to the writes and answers of one set, not to all log entries. More than `count` may be
// present on return.
bool waitForHandshake(const OpcuaSim& sim, const std::string& set, std::size_t count, std::chrono::seconds timeout) {
  return sim.waitForLog([&](const auto&) { return handshake(sim, set).size() >= count; }, timeout);
}

// Each part occurs in `text` after the one before it.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& parts) {
  // Searching resumes behind the previous match, so a part listed twice needs two occurrences in
  // the text. An empty list succeeds.
  std::size_t at = 0;
  for (const auto& part : parts) {
    const auto found = text.find(part, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "\"" << part << "\" not found in order in:\n" << text;
    at = found + part.size();
  }
  return ::testing::AssertionSuccess();
}

// Counts occurrences that do not overlap: "aa" is found once in "aaa". `part` must not be empty,
// because the search position would then never advance.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A broker, the simulator and the gateway, started in that order.
class GatewayHandshakeTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this function only, so tests call it inside
  // ASSERT_NO_FATAL_FAILURE to stop as well. Broker and simulator come first because the gateway
  // is configured with their address and port.
  void start(const std::string& bindings, const std::string& simConfig) {
    ASSERT_TRUE(broker_.start()) << broker_.lastError();
    OpcuaSimOptions options;
    options.configJson = simConfig;
    // Built here rather than as a plain member because its configuration differs from test to
    // test.
    sim_ = std::make_unique<OpcuaSim>(options);
    ASSERT_TRUE(sim_->start()) << sim_->lastError();
    subscriber_ = std::make_unique<MqttSubscriber>(broker_.plainPort(), gateway_.workDir().parent_path() / "mqtt.txt");
    // The bindings and peers have to be in place before the process is launched below.
    gateway_.seedFile("/etc/tavix-gateway/velmora/velmora-bindings.yaml", bindings);
    gateway_.setPeers(broker_.plainAddress(), sim_->port());
    gateway_.start();
    ASSERT_TRUE(gateway_.waitForStderr("MQTT client connected", 120s)) << gateway_.stderrText();
  }

  // Members are destroyed in reverse order, so the subscriber and the gateway go before the
  // simulator and broker they talk to.
  MosquittoBroker broker_;
  std::unique_ptr<OpcuaSim> sim_;
  GatewayProcess gateway_;
  std::unique_ptr<MqttSubscriber> subscriber_;
};

TEST_F(GatewayHandshakeTest, AMissingNodeIsLoggedAndLeftOutAndAVanishedFirstNodeEndsTheProcess) {
  // Discovery stays off: its start-up check would refuse the missing node.
  const std::string bindings = R"(publishingValues:
  - topic: e2e/values
    interval_s: 1
    endpoints:
      - {title: Present, datatype: Float, nodeId: "ns=2;s=Values.Double"}
      - {title: Missing, datatype: Int, nodeId: "ns=2;s=Values.NoSuchNode"}
      - {title: Other, datatype: Int, nodeId: "ns=2;s=Values.Int16"}
  - topic: e2e/vanishing
    interval_s: 1
    endpoints:
      - {title: Soon, datatype: Int, nodeId: "ns=2;s=Values.Int32"}
subscribingStatus: []
discovery:
  enabled: false
)";
  ASSERT_NO_FATAL_FAILURE(start(bindings, "{}"));

  const std::string values = subscriber_->waitFor("e2e/values", "Present", 60s);
  // The pattern must match the whole message, so a "Missing" key, even with null, would fail it.
  // The keys arrive sorted by name, not in the configured order.
  EXPECT_THAT(values, ::testing::MatchesRegex(R"(\{"Other":-12345,"Present":12.35,"timestamp":"[^"]+"\})"))
      << gateway_.stderrText();
  EXPECT_TRUE(inOrder(gateway_.stderrText(), {"level=error msg=\"node ID ns=2;s=Values.NoSuchNode could not be read: ",
                                              "StatusBadNodeIDUnknown"}));
  // Proves that this group could be read before its node is removed, so the later failure comes
  // from the removal.
  EXPECT_THAT(subscriber_->waitFor("e2e/vanishing", "Soon", 30s), HasSubstr("\"Soon\":-123456789"));
  // A missing node beside readable ones costs only its own value; the process carries on.
  ASSERT_TRUE(gateway_.running()) << gateway_.stderrText();

  // The first node of a group vanishes: its batched read fails as a whole.
  ASSERT_TRUE(sim_->setConfig(R"({"removeNodes": ["ns=2;s=Values.Int32"]})")) << sim_->lastError();
  // No signal is sent: the process has to end by itself, and with status 1 rather than the 0 of a
  // requested shutdown.
  const auto status = gateway_.wait(60s);
  ASSERT_TRUE(status.has_value()) << gateway_.stderrText();
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(
      inOrder(gateway_.stderrText(),
              {"error reading values for topic e2e/vanishing: ", "StatusBadNodeIDUnknown",
               "Critical error in ExportValues: ", "StatusBadNodeIDUnknown", "NodeID unreachable - exiting program"}));
}

TEST_F(GatewayHandshakeTest, StatusExportAsksNamedSystemsInOrderAndLogsRejectionsAndSilence) {
  // Five systems; number 4 has no name. 1 and 3 answer 30, 2 answers 40, 5 never answers.
  const std::string bindings = std::string(R"(publishingValues: []
publishingStatus:
  topic: e2e/status
  interval_s: 1
)") + kStatusBindings + R"(subscribingStatus: []
systemMapping:
  Korlan1: 1
  Korlan2: 2
  Korlan3: 3
  Korlan5: 5
discovery:
  enabled: false
)";
  ASSERT_NO_FATAL_FAILURE(start(bindings, R"({"systems": 5, "status": {"bySystem": {
      "1": {"state": 11}, "2": {"answer": 40}, "3": {"state": 33}, "5": {"answer": "none"}}}})"));

  // Systems 1, 2 and 3 give four entries each (system, 0, 10, answer) and silent system 5 gives
  // three: 3 * 4 + 3 = 15. System 4 adds none, as it is not in the mapping.
  ASSERT_TRUE(waitForHandshake(*sim_, "GetApiData", 15, 90s)) << gateway_.stderrText();
  // The export repeats, so entries of the next cycle may already follow; only the first 15 are
  // compared.
  const auto cycle = handshake(*sim_, "GetApiData");
  EXPECT_EQ(
      std::vector<std::string>(cycle.begin(), cycle.begin() + 15),
      (std::vector<std::string>{"system:Int16=1", "requestStatus:UInt16=0", "requestStatus:UInt16=10", "answer=30",
                                "system:Int16=2", "requestStatus:UInt16=0", "requestStatus:UInt16=10", "answer=40",
                                "system:Int16=3", "requestStatus:UInt16=0", "requestStatus:UInt16=10", "answer=30",
                                "system:Int16=5", "requestStatus:UInt16=0", "requestStatus:UInt16=10"}));

  // This is the last of the lines checked below, so waiting for it ensures the whole cycle has
  // been logged.
  ASSERT_TRUE(gateway_.waitForStderr("Value was not read for key Korlan5", 60s)) << gateway_.stderrText();
  EXPECT_TRUE(inOrder(gateway_.stderrText(),
                      {"Result value for key Korlan1: 11", "Controlsystem rejected", "Result value for key Korlan3: 33",
                       "Error waiting for controlsystem response: controlsystem did not respond in time",
                       "Controlsystem did not respond in time, Status: 10", "Value was not read for key Korlan5"}));

  // One message per answered system, alternating 1, 3, 1, ... on the wire.
  const auto messages = subscriber_->waitForCount("e2e/status", 3, 60s);
  // Two systems answer with a value per cycle, so a third message shows that a second cycle
  // publishes too.
  ASSERT_GE(messages.size(), 3u) << gateway_.stderrText();
  // Each pattern covers a complete message, so one that combined both systems would match neither.
  const std::regex one(R"(\{"Korlan1":11,"timestamp":"[^"]+"\})"), three(R"(\{"Korlan3":33,"timestamp":"[^"]+"\})");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(std::regex_match(messages[i], one) || std::regex_match(messages[i], three)) << messages[i];
    if (i > 0) {
      // The first 10 characters are the brace and the quoted name, `{"Korlan1"`, so the comparison
      // ignores value and timestamp.
      EXPECT_NE(messages[i].substr(0, 10), messages[i - 1].substr(0, 10)) << "two in a row: " << messages[i];
    }
  }
}

TEST_F(GatewayHandshakeTest, CommandOutcomesThenABrokerRestartThenSigintDuringAWait) {
  const std::string bindings = std::string(R"(publishingValues: []
subscribingStatus:
  - topic: e2e/commands
)") + kCommandBindings + R"(systemMapping:
  Korlan1: 1
  Korlan2: 2
discovery:
  enabled: false
)";
  // Command 2 is rejected, command 3 never answered, any other accepted.
  ASSERT_NO_FATAL_FAILURE(
      start(bindings, R"({"command": {"byCommand": {"2": {"answer": 40}, "3": {"answer": "none"}}}})"));
  // The broker's log shows the subscription; a command published before it might never reach the
  // gateway.
  ASSERT_TRUE(broker_.waitForLog("e2e/commands (QoS", 60s)) << broker_.log();

  struct Case {
    const char* payload;
    std::vector<std::string> lines;  // in this order
    // Request 0 comes first and 10 only after system and command are written, so the controller
    // finds both in place. An unanswered command has five entries instead of six, but still ends
    // with the reset to 0.
    std::vector<std::string> handshake;
  };
  const std::vector<Case> cases = {
      {R"({"Korlan2":1})",
       {"Controlsystem accepted the value: 1"},
       {"requestStatus:UInt16=0", "system:Int16=2", "command:Int16=1", "requestStatus:UInt16=10", "answer=30",
        "requestStatus:UInt16=0"}},
      {R"({"Korlan1":2})",
       {"Controlsystem rejected the value: 2"},
       {"requestStatus:UInt16=0", "system:Int16=1", "command:Int16=2", "requestStatus:UInt16=10", "answer=40",
        "requestStatus:UInt16=0"}},
      {R"({"Korlan1":3})",
       {"Error waiting for controlsystem response: controlsystem did not respond in time",
        "Controlsystem did not respond in time, Status: 10"},
       {"requestStatus:UInt16=0", "system:Int16=1", "command:Int16=3", "requestStatus:UInt16=10",
        "requestStatus:UInt16=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    sim_->clearLog();
    // The simulator's log can be emptied, the gateway's output cannot, so its length marks where
    // this command's lines begin.
    const std::size_t logged = gateway_.stderrText().size();
    ASSERT_TRUE(publishMqtt(broker_.plainPort(), "e2e/commands", c.payload));
    ASSERT_TRUE(waitForHandshake(*sim_, "SetApiData", c.handshake.size(), 30s)) << gateway_.stderrText();
    EXPECT_EQ(handshake(*sim_, "SetApiData"), c.handshake);
    // This wait searches from an earlier point than the check below, but no case's last line
    // occurs in another case, so an old line cannot satisfy it.
    ASSERT_TRUE(gateway_.waitForStderr(c.lines.back(), 30s));
    EXPECT_TRUE(inOrder(gateway_.stderrText().substr(logged), c.lines));
  }

  // The broker restarts on the same ports; the gateway reconnects and subscribes again.
  const std::size_t brokerLogged = broker_.log().size();
  // The log length was taken before the stop, so the subscription from the first start is not
  // mistaken for the new one.
  broker_.stop();
  ASSERT_TRUE(broker_.start()) << broker_.lastError();
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (broker_.log().find("e2e/commands (QoS", brokerLogged) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  // The loop also ends at its deadline; this tells the two outcomes apart.
  ASSERT_NE(broker_.log().find("e2e/commands (QoS", brokerLogged), std::string::npos) << gateway_.stderrText();
  // Exactly one connection from the start and one after the restart.
  EXPECT_EQ(count(gateway_.stderrText(), "MQTT client connected"), 2u);
  sim_->clearLog();
  // Value 4 has not been used before, so its "accepted" line can only stem from this command.
  ASSERT_TRUE(publishMqtt(broker_.plainPort(), "e2e/commands", R"({"Korlan2":4})"));
  ASSERT_TRUE(gateway_.waitForStderr("Controlsystem accepted the value: 4", 30s)) << gateway_.stderrText();
  ASSERT_TRUE(waitForHandshake(*sim_, "SetApiData", 6, 30s));
  EXPECT_EQ(handshake(*sim_, "SetApiData"),
            (std::vector<std::string>{"requestStatus:UInt16=0", "system:Int16=2", "command:Int16=4",
                                      "requestStatus:UInt16=10", "answer=30", "requestStatus:UInt16=0"}));

  // SIGINT while the gateway waits for an answer that never comes: it ends at
  // once rather than after the wait.
  sim_->clearLog();
  ASSERT_TRUE(publishMqtt(broker_.plainPort(), "e2e/commands", R"({"Korlan1":3})"));
  // Four entries are the two preparing writes between 0 and 10; after them the gateway is waiting
  // for the answer.
  ASSERT_TRUE(waitForHandshake(*sim_, "SetApiData", 4, 30s));
  // Had the wait already run out, the reset to 0 would be last and the signal would test nothing.
  ASSERT_EQ(handshake(*sim_, "SetApiData").back(), "requestStatus:UInt16=10");
  const auto signalled = std::chrono::steady_clock::now();
  gateway_.signal(SIGINT);
  // The limit is well above the 5 s demanded below, so a slow shutdown is reported with its
  // duration.
  const auto status = gateway_.wait(30s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The exchange was cut short: the request was never set back to 0.
  EXPECT_EQ(handshake(*sim_, "SetApiData").back(), "requestStatus:UInt16=10");
  EXPECT_THAT(gateway_.stderrText(), HasSubstr("Recieved terminate, graceful shutdowninterrupt"));
}

}  // namespace
}  // namespace velmora::testing
