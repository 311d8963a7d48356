// The optional metrics and health endpoint of the real binary: counters that
// follow the reads and publishes as they happen, a health probe that names
// the lost broker, and a gateway that runs on when the endpoint cannot start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "gateway_process.h"
#include "http_get.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "opcua_sim.h"

namespace velmora::testing {
namespace {

using ::testing::HasSubstr;
using velmora::testing::OpcuaSim;
using namespace std::chrono_literals;

// One value group and one command subscription: until a command comes,
// every read and publish is one of the group's cycles.
const char* kBindings = R"(publishingValues:
  - topic: e2e/values
    interval_s: 1
    endpoints:
      - {title: Korlan1, datatype: Float, nodeId: "ns=2;s=Values.Double"}
      - {title: Text, datatype: String, nodeId: "ns=2;s=Values.String"}
subscribingStatus:
  - topic: e2e/commands
    bindings:
      requestStatusNodeId: ns=1;s=ApiFeeding.SetApiData.requestStatus
      commandNodeId: ns=1;s=ApiFeeding.SetApiData.command
      systemNodeId: ns=1;s=ApiFeeding.SetApiData.system
      systemLengthNodeId: ns=1;s=ApiFeeding.SetApiData.systems
systemMapping:
  Korlan1: 1
discovery:
  enabled: false
)";

// The value of one series ("name" or "name{labels}") in a Prometheus text
// exposition; -1 when it is absent.
double metric(const std::string& text, const std::string& series) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
      return std::stod(line.substr(series.size() + 1));
    }
  }
  return -1;
}

std::string scrape(int port) {
  auto reply = httpGet(port, "/metrics");
  if (!reply || reply->status != 200) return {};
  return reply->body;
}

// Polls /healthz until it answers `status`; the last reply.
std::optional<HttpReply> waitForHealth(int port, int status, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<HttpReply> reply;
  do {
    reply = httpGet(port, "/healthz");
    if (reply && reply->status == status) return reply;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return reply;
}

class GatewayMetrics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new OpcuaSim;
    if (!sim_->start()) simError_ = sim_->lastError();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(simError_.empty()) << simError_;
    ASSERT_TRUE(broker_.start()) << broker_.lastError();
    gateway_.seedFile("/etc/tavix-gateway/velmora/velmora-bindings.yaml", kBindings);
    gateway_.setPeers(broker_.plainAddress(), sim_->port());
  }

  static OpcuaSim* sim_;
  static std::string simError_;
  MosquittoBroker broker_;
  GatewayProcess gateway_;
};

OpcuaSim* GatewayMetrics::sim_ = nullptr;
std::string GatewayMetrics::simError_;

TEST_F(GatewayMetrics, CountersFollowReadsAndPublishesAndHealthNamesTheLostBroker) {
  const int port = freeLoopbackPorts(1)[0];
  MqttSubscriber subscriber(broker_.plainPort(), gateway_.workDir().parent_path() / "mqtt.txt");
  gateway_.setEnv("METRICS_LISTEN", "127.0.0.1:" + std::to_string(port));
  gateway_.start();
  ASSERT_TRUE(gateway_.waitForStderr("Metrics endpoint listening on http://127.0.0.1:" + std::to_string(port), 60s))
      << gateway_.stderrText();

  ASSERT_GE(subscriber.waitForCount("e2e/values", 2, 60s).size(), 2u) << gateway_.stderrText();
  const std::string first = scrape(port);
  const size_t messagesAtFirst = subscriber.payloads("e2e/values").size();
  ASSERT_GE(subscriber.waitForCount("e2e/values", messagesAtFirst + 3, 60s).size(), messagesAtFirst + 3)
      << gateway_.stderrText();
  const std::string second = scrape(port);
  const size_t messagesAtSecond = subscriber.payloads("e2e/values").size();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  // Every cycle is one good read and one sent message: the counters grow
  // with the messages on the wire (give or take a cycle under way).
  const double sent = metric(second, "velmora_mqtt_publishes_total{result=\"sent\"}") -
                      metric(first, "velmora_mqtt_publishes_total{result=\"sent\"}");
  const double reads = metric(second, "velmora_opcua_reads_total{result=\"good\"}") -
                       metric(first, "velmora_opcua_reads_total{result=\"good\"}");
  const double seen = static_cast<double>(messagesAtSecond - messagesAtFirst);
  EXPECT_GE(sent, 3) << second;
  EXPECT_NEAR(sent, seen, 2) << second;
  EXPECT_NEAR(reads, sent, 2) << second;
  EXPECT_EQ(metric(second, "velmora_opcua_reads_total{result=\"bad\"}"), 0) << second;
  EXPECT_GE(metric(second, "velmora_opcua_read_duration_seconds_count"),
            metric(second, "velmora_opcua_reads_total{result=\"good\"}"));
  EXPECT_EQ(metric(second, "velmora_opcua_connected"), 1);
  EXPECT_EQ(metric(second, "velmora_mqtt_connected"), 1);
  EXPECT_EQ(metric(second, "velmora_value_groups"), 1);
  EXPECT_GE(metric(second, "velmora_cycle_lag_seconds_count"), seen) << second;
  // Each message's delay after its response is observed once (its figures
  // are the benchmarks' business).
  EXPECT_NEAR(metric(second, "velmora_value_publish_delay_seconds_count") -
                  metric(first, "velmora_value_publish_delay_seconds_count"),
              sent, 2)
      << second;
  EXPECT_EQ(metric(second, "velmora_handshakes_total{kind=\"command\",outcome=\"accepted\"}"), 0);
  EXPECT_GT(metric(second, "process_resident_memory_bytes"), 0);
  EXPECT_GT(metric(second, "process_open_fds"), 0);

  // A command the simulator accepts is one accepted command handshake.
  ASSERT_TRUE(publishMqtt(broker_.plainPort(), "e2e/commands", "{\"Korlan1\":2}"));
  ASSERT_TRUE(gateway_.waitForStderr("Controlsystem accepted the value: 2", 60s)) << gateway_.stderrText();
  const std::string third = scrape(port);
  EXPECT_EQ(metric(third, "velmora_handshakes_total{kind=\"command\",outcome=\"accepted\"}"), 1) << third;
  EXPECT_EQ(metric(third, "velmora_handshakes_total{kind=\"command\",outcome=\"no_answer\"}"), 0) << third;

  auto healthy = httpGet(port, "/healthz");
  ASSERT_TRUE(healthy.has_value());
  EXPECT_EQ(healthy->status, 200);
  EXPECT_EQ(healthy->body, "{\"status\":\"ok\"}\n");

  // The broker goes away: the probe says so and names it; it comes back.
  broker_.stop();
  auto down = waitForHealth(port, 503, 30s);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->status, 503) << down->body;
  EXPECT_EQ(down->body, "{\"status\":\"unavailable\",\"reason\":\"MQTT broker not connected\"}\n");
  EXPECT_EQ(metric(scrape(port), "velmora_mqtt_connected"), 0);

  ASSERT_TRUE(broker_.start()) << broker_.lastError();
  auto up = waitForHealth(port, 200, 90s);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->status, 200) << up->body << gateway_.stderrText();
}

TEST_F(GatewayMetrics, AnEndpointThatCannotStartIsLoggedAndTheGatewayPublishesOn) {
  HeldPort taken;
  ASSERT_GT(taken.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(taken.port());
  MqttSubscriber subscriber(broker_.plainPort(), gateway_.workDir().parent_path() / "mqtt.txt");
  gateway_.setEnv("METRICS_LISTEN", address);
  gateway_.start();

  ASSERT_TRUE(gateway_.waitForStderr("Metrics endpoint could not listen on " + address + ": ", 60s))
      << gateway_.stderrText();
  EXPECT_THAT(gateway_.stderrText(), HasSubstr("(Address already in use); running without it"));
  EXPECT_FALSE(subscriber.waitFor("e2e/values", "Korlan1", 60s).empty()) << gateway_.stderrText();
  EXPECT_TRUE(gateway_.running());
}

TEST_F(GatewayMetrics, AnInvalidSettingIsLoggedAndTheGatewayPublishesOn) {
  MqttSubscriber subscriber(broker_.plainPort(), gateway_.workDir().parent_path() / "mqtt.txt");
  gateway_.setEnv("METRICS_LISTEN", "127.0.0.1:99999");
  gateway_.start();

  ASSERT_TRUE(gateway_.waitForStderr(
      "Invalid metrics_listen \\\"127.0.0.1:99999\\\": port \\\"99999\\\" is not a number from 1 to 65535; "
      "the metrics endpoint is not started",
      60s))
      << gateway_.stderrText();
  EXPECT_FALSE(subscriber.waitFor("e2e/values", "Korlan1", 60s).empty()) << gateway_.stderrText();
  EXPECT_TRUE(gateway_.running());
}

}  // namespace
}  // namespace velmora::testing
