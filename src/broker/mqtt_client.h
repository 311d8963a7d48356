// The gateway's one connection to the MQTT broker (libmosquitto underneath).
// Publishing writes to the connection on the caller's thread; one I/O thread
// of the client reads, keeps the connection alive and re-connects; subscribed
// handlers run on one delivery thread, one message at a time, in arrival
// order.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "broker/broker_options.h"
#include "broker/publisher.h"
#include "configs/global_config.h"
#include "utils/error.h"

namespace velmora {

// How long the client waits for the broker; tests shorten them.
struct MqttTimeouts {
  int connectSeconds = 30;  // network connection, TLS and the broker's CONNACK
  std::chrono::milliseconds subscribe{30'000};
};

class MqttClient final : public Publisher {
 public:
  // Connects once (no retry of the first connection, within
  // `options.connectTimeoutSeconds`) and returns the connected client, or the
  // connection error. `timeouts` bounds the wait for subscriptions.
  static Result<std::shared_ptr<MqttClient>> connect(BrokerOptions options, MqttTimeouts timeouts = {});
  ~MqttClient() override;
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // QoS 0, not retained, written on this thread (what the connection cannot
  // take at once is sent by the I/O thread, up to kMaxUnsentMessages). While
  // the client is re-connecting the message is dropped and no error is
  // returned. Safe from many threads at once.
  Error publish(const std::string& topic, const JsonObject& message) override;
  Error publishMessage(const std::string& topic, const JsonMessage& message) override;
  // The same; `done` runs on this thread before the call returns.
  void publishAsync(const std::string& topic, const JsonObject& message, std::function<void(Error)> done) override;
  // QoS 0; waits for the broker's acknowledgement. The subscription is made
  // again after every re-connection. Subscribing the same filter again
  // replaces its handler.
  Error subscribe(const std::string& topic, MessageHandler handler) override;

  // While a batch is open on a thread, what it publishes is held and written
  // to the connection together when the batch ends: begin returns whether it
  // opened one (never with TLS), and only then is end called, on the same
  // thread. Publishes from other threads are not held.
  bool beginBatch();
  void endBatch();

  // Messages accepted and not yet written to the connection, at most; a
  // further publish fails until the broker takes them.
  static constexpr int kMaxUnsentMessages = 10'000;

 private:
  struct Shared;
  explicit MqttClient(std::shared_ptr<Shared> shared, MqttTimeouts timeouts);

  std::shared_ptr<Shared> shared_;
  MqttTimeouts timeouts_;
  std::thread deliveryThread_;
};

// The gateway's client from `config`, with the CA file "mqtt.crt" in the
// configuration directory `configDir`.
Result<std::shared_ptr<MqttClient>> newMqttClient(const GlobalConfig& config, const std::string& configDir,
                                                  MqttTimeouts timeouts = {});

}  // namespace velmora
