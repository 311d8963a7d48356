// The real binary's secured start against the simulator's Basic256Sha256
// endpoints with a user-name login: an untrusted server certificate ends the
// start and lands in the rejected folder; once trusted, the gateway signs and
// encrypts, logs in and publishes, with its own key readable by it alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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
namespace fs = std::filesystem;

constexpr const char* kConfigDir = "/etc/tavix-gateway/velmora";
constexpr const char* kUser = "operator";
constexpr const char* kPassword = "feed-Me 42!";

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

void prepare(GatewayProcess& gateway, const MosquittoBroker& broker, const OpcuaSim& sim) {
  gateway.seedFile(std::string(kConfigDir) + "/velmora-bindings.yaml", kBindings);
  gateway.setPeers(broker.plainAddress(), sim.port());
  gateway.setEnv("OPCUA_TLS_ENABLED", "true");
  gateway.setEnv("OPCUA_USERNAME", kUser);
  gateway.setEnv("OPCUA_PASSWORD", kPassword);
}

TEST(GatewaySecureTest, AnUntrustedServerEndsTheStartAndATrustedOneIsUsedSignedAndEncrypted) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  OpcuaSimOptions options;
  options.secure = true;
  options.noneEndpoint = false;
  options.allowAnonymous = false;
  options.users = {{kUser, kPassword}};
  OpcuaSim sim(options);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  const std::string serverCert = readFile(sim.serverCertPath());
  ASSERT_FALSE(serverCert.empty());

  {
    // Nothing trusted yet: the start ends at fatal level, naming the folder,
    // and the certificate is kept for the operator to move.
    GatewayProcess gateway;
    prepare(gateway, broker, sim);
    gateway.start();
    auto status = gateway.wait(120s);
    ASSERT_TRUE(status.has_value()) << gateway.stderrText();
    EXPECT_EQ(*status, 1);
    const std::string log = gateway.stderrText();
    EXPECT_THAT(log, HasSubstr("level=fatal"));
    EXPECT_THAT(log, HasSubstr(std::string(kConfigDir) + "/pki/trusted"));
    EXPECT_THAT(log, Not(HasSubstr("OPCUA connected")));
    std::vector<fs::path> rejected;
    for (const auto& entry : fs::directory_iterator(gateway.hostPath(std::string(kConfigDir) + "/pki/rejected"))) {
      rejected.push_back(entry.path());
    }
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].extension(), ".der");
    EXPECT_THAT(log, HasSubstr(rejected[0].stem().string()));  // the thumbprint
    EXPECT_EQ(readFile(rejected[0]), serverCert);
  }

  // Trusted: a SignAndEncrypt session with the user's login, and values flow.
  GatewayProcess gateway;
  prepare(gateway, broker, sim);
  gateway.seedFile(std::string(kConfigDir) + "/pki/trusted/controller.der", serverCert);
  MqttSubscriber subscriber(broker.plainPort(), gateway.workDir().parent_path() / "mqtt.txt");
  gateway.start();
  ASSERT_TRUE(gateway.waitForStderr("OPCUA connected", 120s)) << gateway.stderrText();
  EXPECT_THAT(subscriber.waitFor("e2e/values", "Korlan1", 60s), HasSubstr("\"Korlan1\":12.35")) << gateway.stderrText();

  const std::string log = gateway.stderrText();
  EXPECT_THAT(log, HasSubstr("SignAndEncrypt"));
  EXPECT_THAT(log, HasSubstr("Loading cert/key from "));
  EXPECT_THAT(log, Not(HasSubstr(kPassword)));
  struct stat key {};
  ASSERT_EQ(::stat((gateway.workDir() / "key.pem").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600);
  EXPECT_TRUE(fs::exists(gateway.workDir() / "cert.pem"));

  gateway.signal(SIGINT);
  auto status = gateway.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

// The client certificate cannot be written (a folder holds its name): the
// start ends at fatal level with the line naming the file, before any session.
TEST(GatewaySecureTest, ACertificateThatCannotBeWrittenEndsTheStartWithStatusOne) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  OpcuaSimOptions options;
  options.secure = true;
  options.noneEndpoint = false;
  options.allowAnonymous = false;
  options.users = {{kUser, kPassword}};
  OpcuaSim sim(options);
  ASSERT_TRUE(sim.start()) << sim.lastError();

  GatewayProcess gateway;
  prepare(gateway, broker, sim);
  gateway.seedFile(std::string(kConfigDir) + "/pki/trusted/controller.der", readFile(sim.serverCertPath()));
  fs::create_directories(gateway.workDir() / "cert.pem");
  gateway.start();
  auto status = gateway.wait(120s);
  ASSERT_TRUE(status.has_value()) << gateway.stderrText();
  EXPECT_EQ(*status, 1);
  const std::string log = gateway.stderrText();
  EXPECT_THAT(log, HasSubstr("level=fatal msg=\"failed to open cert.pem for writing: Is a directory\"\n"));
  EXPECT_THAT(log, Not(HasSubstr("Loading cert/key from ")));
  EXPECT_THAT(log, Not(HasSubstr("OPCUA connected")));
}

}  // namespace
}  // namespace velmora::testing
