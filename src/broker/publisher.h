// What the gateway's activities need of the broker connection. MqttClient
// implements it over Paho; tests use a fake (tests/support).
#pragma once

#include <functional>
#include <string>

#include "utils/error.h"
#include "utils/json/json_value.h"

namespace velmora {

// Called on the MQTT delivery thread, one message at a time.
using MessageHandler = std::function<void(const std::string& topic, const std::string& payload)>;

class Publisher {
 public:
  virtual ~Publisher() = default;
  // Writes `message` as JSON and publishes it on `topic`. Safe from many threads.
  virtual Error Publish(const std::string& topic, const JsonObject& message) = 0;
  // Subscribes `handler` to `topic`.
  virtual Error Subscribe(const std::string& topic, MessageHandler handler) = 0;
};

}  // namespace velmora
