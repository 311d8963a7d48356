// The real binary against a controller whose only secured policy is one of
// the newer ones (Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss): it chooses
// that policy, logs in with user name and password and publishes.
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
using velmora::testing::OpcuaSimOptions;
using namespace std::chrono_literals;

constexpr const char* kConfigDir = "/etc/tavix-gateway/velmora";
constexpr const char* kUser = "operator";
// The simulator and the gateway both get this text, and the log is searched for it afterwards, so
// it must be a string that no ordinary log line contains.
constexpr const char* kPassword = "pss-or-oaep 7";

const char* kBindings = R"(publishingValues:
  - topic: e2e/values
    interval_s: 1
    endpoints:
      - {title: Korlan1, datatype: Float, nodeId: "ns=2;s=Values.Double"}
publishingStatus:
  topic: e2e/status
  interval_s: 0
subscribingStatus: []
)";

// The parameter is the short policy name. It serves twice: as the ending of the policy URI and as
// the simulator's --policy argument, so one value sets both the offer and the expectation.
class GatewayNewerPolicyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GatewayNewerPolicyTest, SignsAndEncryptsWithTheOfferedPolicyAndPublishes) {
  const std::string uri = "http://opcfoundation.org/UA/SecurityPolicy#" + GetParam();
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  OpcuaSimOptions options;
  options.secure = true;
  // With neither an unsecured endpoint nor an anonymous login on offer, a gateway that fell back
  // to either could not connect, and the test could not pass by accident.
  options.noneEndpoint = false;
  options.allowAnonymous = false;
  options.users = {{kUser, kPassword}};
  options.extraArgs = {"--policy", GetParam()};
  OpcuaSim sim(options);
  ASSERT_TRUE(sim.start()) << sim.lastError();

  GatewayProcess gateway;
  gateway.seedFile(std::string(kConfigDir) + "/velmora-bindings.yaml", kBindings);
  // The controller's certificate has to be in the trusted folder before the start;
  // gateway_secure_test.cpp shows the start ending with status 1 when it is not.
  gateway.seedFile(std::string(kConfigDir) + "/pki/trusted/controller.der", readFile(sim.serverCertPath()));
  gateway.setPeers(broker.plainAddress(), sim.port());
  gateway.setEnv("OPCUA_TLS_ENABLED", "true");
  gateway.setEnv("OPCUA_USERNAME", kUser);
  gateway.setEnv("OPCUA_PASSWORD", kPassword);
  MqttSubscriber subscriber(broker.plainPort(), gateway.workDir().parent_path() / "mqtt.txt");
  gateway.start();
  ASSERT_TRUE(gateway.waitForStderr("OPCUA connected", 120s)) << gateway.stderrText() << sim.stderrTail();
  EXPECT_THAT(subscriber.waitFor("e2e/values", "Korlan1", 60s), HasSubstr("\"Korlan1\":12.35")) << gateway.stderrText();

  const std::string log = gateway.stderrText();
  // HasSubstr takes the asterisk literally, not as a wildcard. The URI and the mode follow each
  // other without a separator, so this one match proves that both were chosen together.
  EXPECT_THAT(log, HasSubstr("msg=\"*" + uri + "MessageSecurityModeSignAndEncrypt\""));
  EXPECT_THAT(log, Not(HasSubstr(kPassword)));
  // Without this flag the loop would pass when the simulator logged no activated session at all,
  // because its checks would never run.
  bool activated = false;
  for (const auto& entry : sim.logEntries()) {
    if (entry.value("event", "") != "activated") continue;
    activated = true;
    EXPECT_EQ(entry.value("securityPolicy", ""), uri);
    EXPECT_EQ(entry.value("securityMode", ""), "SignAndEncrypt");
    EXPECT_EQ(entry.value("userName", ""), kUser);
    // The gateway names itself, not by the stack's defaults.
    EXPECT_EQ(entry.value("sessionName", ""), "velmora-feeding-interface");
    EXPECT_EQ(entry.value("clientUri", ""), "urn:tavix:velmora-feeding-interface");
  }
  EXPECT_TRUE(activated);

  gateway.signal(SIGINT);
  auto status = gateway.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

// The policy name doubles as the test name suffix. GoogleTest accepts only letters, digits and
// underscores there, so a policy spelled with a hyphen would need converting first.
INSTANTIATE_TEST_SUITE_P(Policies, GatewayNewerPolicyTest,
                         ::testing::Values("Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// Security on against a controller without any secured endpoint: the start
// ends as it always did.
TEST(GatewayNoSecuredEndpointTest, SecurityOnEndsWithFailedToFindSuitableEndpoint) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  OpcuaSim sim;  // the unsecured endpoint only
  ASSERT_TRUE(sim.start()) << sim.lastError();
  GatewayProcess gateway;
  // No trusted certificate is seeded here: the expected fatal line is about choosing an endpoint,
  // not about trusting a server.
  gateway.seedFile(std::string(kConfigDir) + "/velmora-bindings.yaml", kBindings);
  gateway.setPeers(broker.plainAddress(), sim.port());
  gateway.setEnv("OPCUA_TLS_ENABLED", "true");
  gateway.setEnv("OPCUA_USERNAME", kUser);
  gateway.setEnv("OPCUA_PASSWORD", kPassword);
  gateway.start();
  auto status = gateway.wait(120s);
  ASSERT_TRUE(status.has_value()) << gateway.stderrText();
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(gateway.stderrText(), HasSubstr("level=fatal msg=\"Failed to find suitable endpoint\""));
}

}  // namespace
}  // namespace velmora::testing
