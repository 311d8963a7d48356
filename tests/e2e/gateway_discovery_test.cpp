// Discovery with autoUpdate, run by the real binary against the simulator:
// the handshake bindings are found by browsing, the endpoints' paths are
// resolved to node IDs, the bindings file is rewritten with both, the
// reachability check passes, and the gateway publishes from the nodes it found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateway_process.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "opcua_sim.h"

namespace velmora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velmora::testing::OpcuaSim;
using namespace std::chrono_literals;

constexpr const char* kBindingsPath = "/etc/tavix-gateway/velmora/velmora-bindings.yaml";

// Endpoints named by path only, and no handshake bindings at all.
const char* kBindings = R"(publishingValues:
  - topic: e2e/values
    interval_s: 1
    endpoints:
      - title: Weight
        datatype: Float
        path: Values.Double
        nodeId: ""
      - title: Label
        datatype: String
        path: Values.String
        nodeId: ""
      - title: Empty
        datatype: Float
        path: Values.Null
        nodeId: ""
publishingStatus:
  topic: e2e/status
  interval_s: 0
systemMapping:
  Korlan1: 1
discovery:
  enabled: true
  rootNodeId: ns=1;s=ServerInterfaces
  maxDepth: 3
  autoUpdate: true
)";

TEST(GatewayDiscoveryTest, FindsTheBindingsRewritesTheFileAndPublishesFromTheResolvedNodes) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  GatewayProcess gateway;
  MqttSubscriber subscriber(broker.plainPort(), gateway.workDir().parent_path() / "mqtt.txt");
  gateway.seedFile(kBindingsPath, kBindings);
  gateway.setPeers(broker.plainAddress(), sim.port());
  gateway.start();
  ASSERT_TRUE(gateway.waitForStderr("✓ All configured NodeIDs are reachable", 120s)) << gateway.stderrText();

  const std::string log = gateway.stderrText();
  EXPECT_THAT(log, HasSubstr("✓ Discovered publishingStatus bindings"));
  EXPECT_THAT(log, HasSubstr("✓ Discovered subscribingStatus bindings"));
  EXPECT_THAT(log, HasSubstr("✓ Resolved Values.Double -> ns=2;s=Values.Double"));
  EXPECT_THAT(log, HasSubstr("✓ Resolved Values.String -> ns=2;s=Values.String"));
  EXPECT_THAT(log, HasSubstr(std::string("✓ Bindings written to ") + kBindingsPath));

  // The rewritten file holds the found node IDs next to the paths, and keeps
  // the rest of what the operator wrote.
  const std::string file = readFile(gateway.hostPath(kBindingsPath));
  EXPECT_THAT(file, HasSubstr("path: Values.Double"));
  EXPECT_THAT(file, HasSubstr("nodeId: ns=2;s=Values.Double"));
  EXPECT_THAT(file, HasSubstr("nodeId: ns=2;s=Values.String"));
  EXPECT_THAT(file, HasSubstr("requestStatusNodeId: ns=1;s=ApiFeeding.GetApiData.requestStatus"));
  EXPECT_THAT(file, HasSubstr("statusValueNodeId: ns=1;s=ApiFeeding.GetApiData.state"));
  EXPECT_THAT(file, HasSubstr("commandNodeId: ns=1;s=ApiFeeding.SetApiData.command"));
  EXPECT_THAT(file, HasSubstr("Korlan1: 1"));
  EXPECT_THAT(file, HasSubstr("rootNodeId: ns=1;s=ServerInterfaces"));
  EXPECT_THAT(file, Not(HasSubstr("nodeId: \"\""))) << file;

  // The values come from the nodes that discovery resolved. A variable that
  // is still empty (Good, without a value) is reachable and published as null.
  EXPECT_THAT(log, Not(HasSubstr("NodeID not reachable")));
  EXPECT_THAT(subscriber.waitFor("e2e/values", "Weight", 60s),
              ::testing::StartsWith(R"({"Empty":null,"Label":"Grüße, Velmora","Weight":12.35,"timestamp":")"))
      << gateway.stderrText();
}

// Handshake bindings and endpoints given by node ID, for a start that cannot discover them.
const char* kConfiguredBindings = R"(publishingValues:
  - topic: e2e/values
    interval_s: 1
    endpoints:
      - title: Weight
        datatype: Float
        nodeId: ns=2;s=Values.Double
publishingStatus:
  topic: e2e/status
  interval_s: 0
  bindings:
    requestStatusNodeId: ns=1;s=ApiFeeding.GetApiData.requestStatus
    statusValueNodeId: ns=1;s=ApiFeeding.GetApiData.state
    systemNodeId: ns=1;s=ApiFeeding.GetApiData.system
    systemLengthNodeId: ns=1;s=ApiFeeding.GetApiData.systems
subscribingStatus: []
systemMapping:
  Korlan1: 1
discovery:
  enabled: true
  rootNodeId: ns=1;s=ServerInterfaces
  maxDepth: 3
  autoUpdate: true
)";

// A controller whose Browse answers for the interface folder never end (1,000
// fresh references and a new continuation point each time): discovery stops
// at its bound with its error line, and the start goes on as after any failed
// discovery, with the bindings as configured.
TEST(GatewayDiscoveryTest, BrowseAnswersWithoutEndStopDiscoveryAndTheStartGoesOn) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  velmora::testing::OpcuaSimOptions options;
  options.configJson = R"({"endlessBrowse": ["ns=1;s=ServerInterfaces"]})";
  OpcuaSim sim(options);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  GatewayProcess gateway;
  MqttSubscriber subscriber(broker.plainPort(), gateway.workDir().parent_path() / "mqtt.txt");
  gateway.seedFile(kBindingsPath, kConfiguredBindings);
  gateway.setPeers(broker.plainAddress(), sim.port());
  gateway.start();
  ASSERT_TRUE(gateway.waitForStderr("✓ All configured NodeIDs are reachable", 180s)) << gateway.stderrText();

  const std::string log = gateway.stderrText();
  EXPECT_THAT(log, HasSubstr("Failed to discover and update config: failed to browse ServerInterfaces: browsing "
                             "ns=1;s=ServerInterfaces stopped: more than 100000 references in one walk"));
  EXPECT_THAT(log, Not(HasSubstr("Bindings written to")));
  EXPECT_EQ(readFile(gateway.hostPath(kBindingsPath)), kConfiguredBindings);
  EXPECT_THAT(subscriber.waitFor("e2e/values", "Weight", 60s), ::testing::StartsWith(R"({"Weight":12.35,)"))
      << gateway.stderrText();
}

}  // namespace
}  // namespace velmora::testing
