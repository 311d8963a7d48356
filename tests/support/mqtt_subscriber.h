// A mosquitto_sub process that records every message of a topic filter, and
// mosquitto_pub for one message: the MQTT peers of the end-to-end tests.
//
//   MqttSubscriber subscriber(broker.plainPort(), dir / "mqtt.txt");
//   std::string payload = subscriber.waitFor("e2e/values", "Korlan1", 60s);
//   ASSERT_TRUE(publishMqtt(broker.plainPort(), "e2e/commands", "{\"Korlan1\":2}"));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

class MqttSubscriber {
 public:
  // Subscribes to `filter` on the plain listener at 127.0.0.1:`port`; the
  // messages land in `file` as "topic payload" lines (mosquitto_sub -v).
  MqttSubscriber(int port, std::filesystem::path file, const std::string& filter = "e2e/#");
  ~MqttSubscriber();  // ends the process it started
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  std::string text() const;
  // The payloads received on `topic` so far, in arrival order.
  std::vector<std::string> payloads(const std::string& topic) const;
  // The first payload on `topic` that contains `part`; empty after `timeout`.
  std::string waitFor(const std::string& topic, const std::string& part, std::chrono::milliseconds timeout) const;
  // Waits until `topic` has at least `count` payloads; returns them (fewer after `timeout`).
  std::vector<std::string> waitForCount(const std::string& topic, std::size_t count,
                                        std::chrono::milliseconds timeout) const;

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// Publishes one message (QoS 0) with mosquitto_pub; true when it was sent.
bool publishMqtt(int port, const std::string& topic, const std::string& payload);

}  // namespace velmora::testing
