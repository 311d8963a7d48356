// The gateway's one connection to the MQTT broker (Eclipse Paho underneath):
// publishes JSON messages and runs subscribed handlers on one delivery
// thread, one message at a time, in arrival order. Paho's exceptions end
// here; callers see velmora::Error values.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker/broker_options.h"
#include "broker/delivery_queue.h"
#include "broker/publisher.h"
#include "configs/global_config.h"
#include "utils/error.h"

namespace mqtt {
class async_client;
}

namespace velmora {

// How long the client waits for the broker; tests shorten them.
struct MqttTimeouts {
  int connectSeconds = 30;  // network connection and the broker's CONNACK
  std::chrono::milliseconds publish{30'000};
  std::chrono::milliseconds subscribe{30'000};
};

class MqttClient final : public Publisher {
 public:
  // Connects once (no retry of the first connection) and returns the
  // connected client, or the connection error.
  static Result<std::shared_ptr<MqttClient>> connect(BrokerOptions options, const std::string& clientId,
                                                     MqttTimeouts timeouts = {});
  ~MqttClient() override;
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // QoS 0, not retained. While the client is re-connecting the message is
  // dropped and no error is returned. Safe from many threads at once.
  Error Publish(const std::string& topic, const JsonObject& message) override;
  // The same without waiting: `done` runs on Paho's thread once the message
  // is sent (or at once when it cannot be handed over).
  void PublishAsync(const std::string& topic, const JsonObject& message, std::function<void(Error)> done) override;
  // QoS 0; waits for the broker's acknowledgement. The subscription is made
  // again after every re-connection. Subscribing the same filter again
  // replaces its handler.
  Error Subscribe(const std::string& topic, MessageHandler handler) override;

 private:
  struct Shared;
  MqttClient(std::unique_ptr<mqtt::async_client> client, std::shared_ptr<Shared> shared, MqttTimeouts timeouts,
             std::shared_ptr<const mqtt::ssl_options> tlsSettings);

  std::shared_ptr<Shared> shared_;  // what Paho's callbacks reach
  std::shared_ptr<const mqtt::ssl_options> tlsSettings_;  // outlives client_ (see BrokerOptions)
  std::unique_ptr<mqtt::async_client> client_;
  MqttTimeouts timeouts_;
  std::thread deliveryThread_;
};

// The gateway's client from `config`, with the CA file "mqtt.crt" in the
// configuration directory `configDir`.
Result<std::shared_ptr<MqttClient>> NewMqttClient(const GlobalConfig& config, const std::string& configDir,
                                                  MqttTimeouts timeouts = {});

}  // namespace velmora
