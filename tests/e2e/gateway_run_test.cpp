// The real binary against a real broker, the control-system simulator and a
// local error-report receiver: value and status messages on the wire, a
// command's writes as the controller sees them, error reports, and the exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "gateway_process.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "opcua_sim.h"
#include "sentry_receiver.h"

namespace velmora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The titles are deliberately unsorted, and Weird declares Int16 for a Float node, so the value
// message shows both the sorting and what happens when type and node disagree. The mapping leaves
// out number 2, which the Korlan2 check below relies on.
const char* kBindings = R"(publishingValues:
  - topic: e2e/values
    interval_s: 1
    endpoints:
      - {title: Korlan1, datatype: Float, nodeId: "ns=2;s=Values.Double"}
      - {title: Weird, datatype: Int16, nodeId: "ns=2;s=Values.Float"}
      - {title: Bytes, datatype: ByteString, nodeId: "ns=2;s=Values.ByteString"}
      - {title: When, datatype: DateTime, nodeId: "ns=2;s=Values.DateTime"}
      - {title: Text, datatype: String, nodeId: "ns=2;s=Values.String"}
publishingStatus:
  topic: e2e/status
  interval_s: 2
  bindings:
    requestStatusNodeId: ns=1;s=ApiFeeding.GetApiData.requestStatus
    statusValueNodeId: ns=1;s=ApiFeeding.GetApiData.state
    systemNodeId: ns=1;s=ApiFeeding.GetApiData.system
    systemLengthNodeId: ns=1;s=ApiFeeding.GetApiData.systems
subscribingStatus:
  - topic: e2e/commands
    bindings:
      requestStatusNodeId: ns=1;s=ApiFeeding.SetApiData.requestStatus
      commandNodeId: ns=1;s=ApiFeeding.SetApiData.command
      systemNodeId: ns=1;s=ApiFeeding.SetApiData.system
      systemLengthNodeId: ns=1;s=ApiFeeding.SetApiData.systems
systemMapping:
  Korlan1: 1
  Korlan3: 3
discovery:
  enabled: true
  rootNodeId: ns=1;s=ServerInterfaces
  autoUpdate: false
)";

// One gateway run carries all the steps, and its stderr text keeps growing. The simulator's log is
// therefore cleared before each command step, so that writes from an earlier step cannot count for
// a later one.
TEST(GatewayRunTest, ValuesStatusesAndCommandsFlowEndToEnd) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  velmora::testing::OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  SentryReceiver sentry;
  GatewayProcess gateway;
  MqttSubscriber subscriber(broker.plainPort(), gateway.workDir().parent_path() / "mqtt.txt");

  gateway.seedFile("/etc/tavix-gateway/velmora/velmora-bindings.yaml", kBindings);
  gateway.setPeers(broker.plainAddress(), sim.port());
  // The receiver's address must be in the environment before the start, since a process gets its
  // environment when it is launched.
  gateway.setEnv("SENTRY_DSN", sentry.dsn());
  gateway.setEnv("SENTRY_ORGANISATION", "e2e-org");
  gateway.start();
  ASSERT_TRUE(gateway.waitForStderr("✓ All configured NodeIDs are reachable", 120s)) << gateway.stderrText();

  // Value message: sorted members, conversions, escaping, timestamp last.
  std::string values = subscriber.waitFor("e2e/values", "Korlan1", 60s);
  // Only the prefix is compared because the timestamp differs on each run. Bytes 00 01 fe ff
  // become the hex text 0001feff, and Weird arrives as 0.10000000149011612, the single-precision
  // 0.1 widened to double, not cut to an integer.
  EXPECT_THAT(values,
              ::testing::StartsWith("{\"Bytes\":\"0001feff\",\"Korlan1\":12.35,\"Text\":\"Grüße, Velmora\","
                                    "\"Weird\":0.10000000149011612,\"When\":\"2024-05-06T07:08:09Z\",\"timestamp\":\""))
      << gateway.stderrText();

  // Status messages only for the named systems 1 and 3.
  EXPECT_THAT(subscriber.waitFor("e2e/status", "Korlan1", 60s),
              ::testing::MatchesRegex(R"(\{"Korlan1":-?[0-9]+,"timestamp":".*"\})"));
  EXPECT_THAT(subscriber.waitFor("e2e/status", "Korlan3", 60s), HasSubstr("\"timestamp\""));
  // This comes after both status messages have arrived, so the absence is checked once the status
  // publishing has demonstrably run.
  EXPECT_THAT(gateway.stderrText(), Not(HasSubstr("Korlan2")));

  // A command: the controller sees request 0, system, command (fraction dropped), request 10, then 0.
  sim.clearLog();
  ASSERT_TRUE(publishMqtt(broker.plainPort(), "e2e/commands", "{\"Korlan1\":2.9}"));
  ASSERT_TRUE(gateway.waitForStderr("Controlsystem accepted the value: 2.9", 60s)) << gateway.stderrText();
  // The log line alone does not show that the simulator has recorded the closing write of 0; the
  // pause gives it time to appear before the list is taken.
  std::this_thread::sleep_for(500ms);
  std::vector<std::string> seen;
  for (const auto& w : sim.writes()) {
    // The filter keeps out writes to the GetApiData nodes of the status group, which runs
    // alongside. A node ending in SetApiData.requestStatus, written as UInt16 with 0, is noted as
    // "requestStatus:UInt16=0".
    if (w.node.find("SetApiData") != std::string::npos)
      seen.push_back(w.node.substr(w.node.rfind('.') + 1) + ":" + w.type + "=" + w.value.dump());
  }
  // The whole vector is compared, so an extra, missing or reordered write fails. Korlan1 is sent
  // as system 1 through the mapping, and 2.9 arrives as Int16 2 although the log line keeps 2.9.
  EXPECT_EQ(seen, (std::vector<std::string>{"requestStatus:UInt16=0", "system:Int16=1", "command:Int16=2",
                                            "requestStatus:UInt16=10", "requestStatus:UInt16=0"}));

  // Bad input on the command topic is logged, reported, and changes nothing.
  sim.clearLog();
  // An array is valid JSON but has no members to look up, and it is still expected to be logged as
  // a decoding error. The second message differs from a mapped name only in its first letter, so
  // it shows that the lookup is case-sensitive.
  ASSERT_TRUE(publishMqtt(broker.plainPort(), "e2e/commands", "[1,2]"));
  ASSERT_TRUE(publishMqtt(broker.plainPort(), "e2e/commands", "{\"korlan1\":1}"));
  ASSERT_TRUE(gateway.waitForStderr("Binding key korlan1 not found in the message", 30s));
  EXPECT_THAT(gateway.stderrText(), HasSubstr("Error decoding JSON: "));
  // Not even the opening request 0 may be written for a rejected message.
  for (const auto& w : sim.writes()) EXPECT_EQ(w.node.find("SetApiData"), std::string::npos) << w.node;

  ASSERT_TRUE(sentry.waitForRequests(1, 60s));
  bool reported = false;
  // Other reports may have arrived as well, so the bodies are searched rather than the first one
  // taken; the flag makes the test fail when none matches.
  for (const auto& r : sentry.requests()) {
    if (r.body.find("Error decoding JSON") != std::string::npos) {
      reported = true;
      EXPECT_THAT(r.body, HasSubstr("\"organisation\":\"e2e-org\""));
      EXPECT_THAT(r.body, HasSubstr("\"level\":\"error\""));
    }
  }
  EXPECT_TRUE(reported);

  // SIGINT: the shutdown line and status 0.
  gateway.signal(SIGINT);
  auto status = gateway.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_THAT(gateway.stderrText(), HasSubstr("Recieved terminate, graceful shutdowninterrupt"));
}

TEST(GatewayRunTest, EnvironmentOverridesTheFileAndAChangedFileEndsTheProcess) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  GatewayProcess gateway;
  // The file points to a broker address where nothing is expected to listen, so a successful
  // connect can only come from MQTT_BROKER in the environment. No simulator is started; the file
  // turns test_mode on.
  gateway.seedFile("/etc/tavix-gateway/velmora/velmora-interface-config.yaml",
                   "mqtt_broker: 127.0.0.1:1\ntest_mode: true\n");
  gateway.setEnv("MQTT_BROKER", broker.plainAddress());
  gateway.start();
  ASSERT_TRUE(gateway.waitForStderr("MQTT client connected", 60s)) << gateway.stderrText();

  // Edit the settings file inside the gateway's mount namespace.
  std::string cmd =
      gateway.enterCommand("echo 'debug_mode: false' >> /etc/tavix-gateway/velmora/velmora-interface-config.yaml");
  // A failed append must stop the test here; otherwise the wait below would run out without
  // showing why.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto status = gateway.wait(30s);
  ASSERT_TRUE(status.has_value());
  // A changed file is a normal end with status 0, unlike the unreachable broker below.
  EXPECT_EQ(*status, 0);
  EXPECT_THAT(gateway.stderrText(),
              HasSubstr("Configuration file was changed: /etc/tavix-gateway/velmora/velmora-interface-config.yaml"));
}

TEST(GatewayRunTest, AnUnreachableBrokerEndsTheStartWithStatus2) {
  GatewayProcess gateway;
  gateway.setEnv("MQTT_BROKER", "127.0.0.1:1");
  gateway.setEnv("TEST_MODE", "true");
  gateway.start();
  auto status = gateway.wait(120s);
  ASSERT_TRUE(status.has_value());
  // Status 2 sets this apart from the failed OPC UA starts in the neighbouring tests, which end
  // with 1.
  EXPECT_EQ(*status, 2);
  EXPECT_THAT(gateway.stderrText(), Not(HasSubstr("MQTT client connected")));
}

}  // namespace
}  // namespace velmora::testing
