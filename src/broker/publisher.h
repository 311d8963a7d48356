// What the gateway's activities need of the broker connection. MqttClient
// implements it over libmosquitto; tests use a fake (tests/support).
#pragma once

#include <functional>
#include <string>

#include "utils/error.h"
#include "utils/json/json_message.h"
#include "utils/json/json_value.h"

namespace velmora {

// Called on the MQTT delivery thread, one message at a time.
using MessageHandler = std::function<void(const std::string& topic, const std::string& payload)>;

class Publisher {
 public:
  virtual ~Publisher() = default;
  // Writes `message` as JSON and publishes it on `topic`. Safe from many threads.
  virtual Error publish(const std::string& topic, const JsonObject& message) = 0;
  // Like Publish, but returns as soon as the message is handed over; `done`
  // gets the outcome, on this thread or on one of the client's own. This
  // default publishes and waits.
  virtual void publishAsync(const std::string& topic, const JsonObject& message, std::function<void(Error)> done) {
    done(publish(topic, message));
  }
  // Like Publish, for a message that writes its own text. This default
  // publishes the message as an object.
  virtual Error publishMessage(const std::string& topic, const JsonMessage& message) {
    return publish(topic, message.toObject());
  }
  // Subscribes `handler` to `topic`.
  virtual Error subscribe(const std::string& topic, MessageHandler handler) = 0;
};

}  // namespace velmora
