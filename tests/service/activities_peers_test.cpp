// The three activities against real peers: the control-system simulator
// (node-opcua) through the gateway's OPC UA client, and Mosquitto through the
// gateway's MQTT client.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>

#include "broker/mqtt_client.h"
#include "data/opcua/opcua_client.h"
#include "service/velmora_service.h"
#include "support/mosquitto_broker.h"
#include "support/opcua_sim.h"
#include "utils/logger/log_capture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Each prefix ends with the dot, so a field name can be appended to make a node id and
// writesBelow() can cut it off again. The separate kMarkerSet keeps the refused command's writes
// out of the kSet list.
const std::string kGet = "ns=1;s=ApiFeeding.GetApiData.";
const std::string kSet = "ns=1;s=ApiFeeding.SetApiData.";
const std::string kMarkerSet = "ns=1;s=PlantTavix1.SetApiData.";

// Messages one subscriber received, with the time each arrived.
class Inbox {
 public:
  MessageHandler handler() {
    return [this](const std::string& topic, const std::string& payload) {
      std::lock_guard lock(mutex_);
      messages_.push_back({topic, payload, std::chrono::steady_clock::now()});
      changed_.notify_all();
    };
  }
  struct Message {
    std::string topic, payload;
    std::chrono::steady_clock::time_point arrived;
  };
  // The first message on `topic` whose payload matches `pattern`.
  std::optional<Message> waitFor(const std::string& topic, const std::regex& pattern, std::chrono::seconds timeout) {
    // The predicate runs once before any waiting and scans from the oldest message, so one that
    // arrived before the call counts as well. regex_match must cover the whole payload; a part of
    // it is not enough. On timeout the result stays empty.
    std::unique_lock lock(mutex_);
    std::optional<Message> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& m : messages_) {
        if (m.topic == topic && std::regex_match(m.payload, pattern)) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Returns copies, so the caller can go through them without the lock while more messages arrive.
  std::vector<Message> on(const std::string& topic) {
    std::lock_guard lock(mutex_);
    std::vector<Message> out;
    for (const auto& m : messages_) {
      if (m.topic == topic) out.push_back(m);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
};

std::vector<std::string> writesBelow(const testing::OpcuaSim& sim, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& write : sim.writes()) {
    // rfind with position 0 tries only the start of the text, so this is a starts-with test. A
    // write of 1 to kSet + "system" comes out as "system Int16 1".
    if (write.node.rfind(prefix, 0) == 0) {
      out.push_back(write.node.substr(prefix.size()) + " " + write.type + " " + write.value.dump());
    }
  }
  return out;
}

TEST(ActivitiesWithPeers, ValuesStatusesAndCommandsFlowBetweenSimulatorAndBroker) {
  testing::OpcuaSimOptions simOptions;
  // System 2 answers every status request with 40, and so does command 7; the log checks below
  // expect both as rejections. Command 99 gets no answer.
  simOptions.configJson = R"({"systems": 3, "status": {"bySystem": {"2": {"answer": 40}}},
                              "command": {"byCommand": {"7": {"answer": 40}, "99": {"answer": "none"}}}})";
  testing::OpcuaSim sim(simOptions);
  ASSERT_TRUE(sim.start()) << sim.lastError() << sim.stderrTail();
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.lastError();
  logger::LogCapture log;

  GlobalConfig settings;
  settings.opcuaIpAddress = "127.0.0.1";
  settings.opcuaPort = std::to_string(sim.port());
  settings.mqttBroker = broker.plainAddress();
  settings.mqttClientId = "velmora-gateway";
  auto connected = newOpcuaClient(settings);
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  std::shared_ptr<OpcuaClient> opcua = *connected;
  auto gateway = newMqttClient(settings, "/nonexistent");
  ASSERT_TRUE(gateway.ok()) << gateway.error().message();
  // The peer needs its own client id: an MQTT broker drops an existing connection when another
  // client connects with the same id.
  settings.mqttClientId = "velmora-test-peer";
  auto peer = newMqttClient(settings, "/nonexistent");
  ASSERT_TRUE(peer.ok()) << peer.error().message();
  Inbox inbox;
  // Subscribed before the activities start, so their first messages are not missed. subscribe()
  // and publish() return an error, so a false result means success.
  ASSERT_FALSE(peer.value()->subscribe("plant/#", inbox.handler()));

  ServiceConfig config;
  // The names are bound out of alphabetical order so that the sorting shows in the payload.
  // Widened is bound as Int16, yet the expected text is a Float 0.1 widened to double:
  // 0.10000000149011612.
  config.publishValueBindings = {{"plant/values",
                                  1,
                                  {{"Rounded", "Float", "", "ns=2;s=Values.Double"},
                                   {"Widened", "Int16", "", "ns=2;s=Values.Float"},
                                   {"Int", "Int", "", "ns=2;s=Values.Int16"}}}};
  config.publishingStatusConfig = {
      "plant/status", 1, {kGet + "requestStatus", kGet + "state", kGet + "system", kGet + "systems"}};
  // The second subscription's command node refuses writes (BadNotWritable).
  config.subscribeStatusConfig = {
      {"plant/commands", {kSet + "requestStatus", kSet + "command", kSet + "system", kSet + "systems"}},
      {"plant/refusing",
       {kMarkerSet + "requestStatus", "ns=2;s=Values.ReadOnly", kMarkerSet + "system", kMarkerSet + "systems"}}};
  // Used in both directions: a command for "A" is written as system 1, and the status of system 1
  // is published as "A". The simulator has three systems, so number 3 stays without a name.
  config.systemMapping = {{"A", 1}, {"B", 2}};

  {
    // The inner block destroys the service before the write lists are compared below.
    VelmoraService service(opcua, gateway.value());
    // Taken before the activities start, so the measured delay cannot come out shorter than the
    // real one.
    const auto started = std::chrono::steady_clock::now();
    startActivities(service, config);

    // Values: converted, sorted, compact; the first one interval after the start.
    const auto value = inbox.waitFor(
        "plant/values",
        std::regex(
            R"re(\{"Int":-12345,"Rounded":12\.35,"Widened":0\.10000000149011612,"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"\})re"),
        60s);
    ASSERT_TRUE(value.has_value()) << (inbox.on("plant/values").empty() ? "no value message"
                                                                        : inbox.on("plant/values")[0].payload);
    // The interval is 1 s; 100 ms are left as tolerance.
    EXPECT_GE(value->arrived - started, 900ms);

    // Statuses: A answers with its number, B is rejected, 3 has no name.
    EXPECT_TRUE(inbox.waitFor("plant/status", std::regex(R"(\{"A":1,"timestamp":"[^"]+"\})"), 60s).has_value());
    EXPECT_TRUE(log.waitFor("Controlsystem rejected", 60s));

    // Commands: accepted (2.9 written as 2), rejected, and unanswered.
    ASSERT_FALSE(peer.value()->publish("plant/commands", {{"A", 2.9}}));
    // Each command's outcome is awaited before the next is published, which keeps the exchanges
    // apart and the order of writes below predictable. The log shows the value as sent, 2.9, while
    // the node receives 2.
    EXPECT_TRUE(log.waitFor("Controlsystem accepted the value: 2.9", 60s));
    ASSERT_FALSE(peer.value()->publish("plant/commands", {{"B", int64_t{7}}}));
    EXPECT_TRUE(log.waitFor("Controlsystem rejected the value: 7", 60s));
    ASSERT_FALSE(peer.value()->publish("plant/commands", {{"A", int64_t{99}}}));
    EXPECT_TRUE(log.waitFor("Controlsystem did not respond in time, Status: 10", 60s));
    // A command the controller refuses to take raises no request.
    ASSERT_FALSE(peer.value()->publish("plant/refusing", {{"A", int64_t{3}}}));
    EXPECT_TRUE(
        log.waitFor("Command 3 for system A on topic plant/refusing not sent: writing the command node failed: ", 60s));
    EXPECT_TRUE(log.contains("StatusBadNotWritable (0x803B0000)"));
    // Waits until the last request has been cleared, since the block's end would otherwise race
    // with that write. Each of the three commands on kSet writes requestStatus 0 before and after
    // its exchange, which makes 6. The refused command clears a node under kMarkerSet and is not
    // counted.
    EXPECT_TRUE(sim.waitForLog(
        [](const std::vector<nlohmann::json>& entries) {
          int clears = 0;
          for (const auto& e : entries) {
            // The order of the conditions matters: operator[] on a const json object needs the key
            // to exist, so "value" is read only for entries already known to be writes to this
            // node.
            if (e.value("node", "") == kSet + "requestStatus" && e.value("service", "") == "Write" && e["value"] == 0)
              ++clears;
          }
          return clears == 6;
        },
        30s));
  }

  // Five writes per command, fifteen in all: request 0, system, command, request 10, then 0 again.
  // The request is raised only after system and command are in place.
  EXPECT_EQ(writesBelow(sim, kSet),
            (std::vector<std::string>{"requestStatus UInt16 0", "system Int16 1", "command Int16 2",
                                      "requestStatus UInt16 10", "requestStatus UInt16 0", "requestStatus UInt16 0",
                                      "system Int16 2", "command Int16 7", "requestStatus UInt16 10",
                                      "requestStatus UInt16 0", "requestStatus UInt16 0", "system Int16 1",
                                      "command Int16 99", "requestStatus UInt16 10", "requestStatus UInt16 0"}));
  // The status exchange: system number first, then request 0 and 10; never
  // for the unnamed number 3.
  const auto statusWrites = writesBelow(sim, kGet);
  // Stops the test before begin() + 6 could run past the end. Only the first round over A and B is
  // compared, because the number of further rounds depends on how long the test ran.
  ASSERT_GE(statusWrites.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(statusWrites.begin(), statusWrites.begin() + 6),
            (std::vector<std::string>{"system Int16 1", "requestStatus UInt16 0", "requestStatus UInt16 10",
                                      "system Int16 2", "requestStatus UInt16 0", "requestStatus UInt16 10"}));
  for (const auto& write : statusWrites) EXPECT_NE(write, "system Int16 3");
  // The refused command node lies outside this prefix. What matters is that no request 10 follows
  // the system number.
  EXPECT_EQ(writesBelow(sim, kMarkerSet), (std::vector<std::string>{"requestStatus UInt16 0", "system Int16 1"}));
  for (const auto& message : inbox.on("plant/status")) EXPECT_EQ(message.payload.find("\"B\""), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
