// The real binary's TLS connection to the broker with the CA file "mqtt.crt":
// it connects, and neither while running nor after its end does a file of
// its own remain in the temporary directory (the process ends without
// running destructors, so only what is never written cannot be left behind).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "gateway_process.h"
#include "mosquitto_broker.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> entriesOf(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(GatewayBrokerTlsTest, ConnectsWithTheCaFileAndLeavesNothingInTheTemporaryDirectory) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  char pattern[] = "/tmp/velmora-e2e-tmpdir-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path tmp = pattern;
  struct RemoveAtEnd {
    fs::path dir;
    ~RemoveAtEnd() { fs::remove_all(dir); }
  } removeAtEnd{tmp};

  GatewayProcess gateway;
  gateway.seedFile("/etc/tavix-gateway/velmora/mqtt.crt", readFile(broker.caFile()));
  gateway.setEnv("TMPDIR", tmp.string());
  gateway.setEnv("TEST_MODE", "true");
  gateway.setEnv("MQTT_BROKER", broker.tlsAddress());
  gateway.setEnv("MQTT_TLS_ENABLED", "true");
  gateway.start();
  ASSERT_TRUE(gateway.waitForStderr("MQTT client connected", 60s)) << gateway.stderrText();
  EXPECT_NE(gateway.stderrText().find("TLS enabled for MQTT broker"), std::string::npos) << gateway.stderrText();
  EXPECT_EQ(entriesOf(tmp), std::vector<std::string>{}) << "while running";

  gateway.signal(SIGINT);
  ASSERT_TRUE(gateway.wait(30s).has_value());
  EXPECT_EQ(entriesOf(tmp), std::vector<std::string>{}) << "after the end";
}

}  // namespace
}  // namespace velmora::testing
