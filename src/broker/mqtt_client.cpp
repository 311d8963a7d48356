#include "broker/mqtt_client.h"

#include <mqtt/async_client.h>

#include <atomic>
#include <exception>

#include "broker/topic_filter.h"
#include "metrics/metrics.h"
#include "utils/json/json_writer.h"
#include "utils/logger/log.h"

namespace velmora {

// Lets go of a token of Paho's. A function of its own (not inlined, with
// linkage), since tests/tsan.supp names it; see HeldToken.
[[gnu::noinline]] void releasePahoToken(std::shared_ptr<mqtt::token> token);

namespace {

constexpr int kQos = 0;
// Messages handed over and not yet sent, at most; a further publish fails at
// once with Paho's "No more messages can be buffered".
constexpr int kMaxQueuedPublishes = 10'000;

Error errorOf(const mqtt::exception& e) { return Error(e.what()); }

// A token of Paho's for as long as this side uses it. The last owner of a
// token is either this thread or Paho's, and the hand-over between them
// happens inside the Paho C++ library, which is not built with the thread
// sanitizer: tests/tsan.supp names releasePahoToken so that build knows it
// is ordered.
template <class Token>
class HeldToken {
 public:
  explicit HeldToken(std::shared_ptr<Token> token) : token_(std::move(token)) {}
  ~HeldToken() { releasePahoToken(std::move(token_)); }
  HeldToken(const HeldToken&) = delete;
  HeldToken& operator=(const HeldToken&) = delete;
  Token* operator->() const { return token_.get(); }

 private:
  std::shared_ptr<Token> token_;
};

}  // namespace

[[gnu::noinline]] void releasePahoToken(std::shared_ptr<mqtt::token> token) { token.reset(); }

// The state that Paho's callbacks and the delivery thread share with the client.
//
// Lock order: Paho runs its callbacks while holding its own lock, and takes
// it again in calls such as is_connected() or subscribe(). So `mutex` is
// never held while calling into Paho, nor while running a callback of
// anyone's: it guards the subscription list, nothing else. Whether the
// client is connected is a flag that the connection handlers keep.
struct MqttClient::Shared : mqtt::iaction_listener {
  struct Subscription {
    std::string filter;
    MessageHandler handler;
  };

  std::atomic<mqtt::async_client*> client{nullptr};  // cleared when the client ends
  std::atomic<bool> connected{false};
  std::mutex mutex;
  std::vector<Subscription> subscriptions;
  DeliveryQueue deliveries;

  void addSubscription(const std::string& filter, MessageHandler handler) {
    std::lock_guard lock(mutex);
    for (auto& s : subscriptions) {
      if (s.filter == filter) {
        s.handler = std::move(handler);
        return;
      }
    }
    subscriptions.push_back({filter, std::move(handler)});
  }

  void removeSubscription(const std::string& filter) {
    std::lock_guard lock(mutex);
    std::erase_if(subscriptions, [&](const Subscription& s) { return s.filter == filter; });
  }

  std::vector<MessageHandler> handlersFor(const std::string& topic) {
    std::vector<MessageHandler> handlers;
    std::lock_guard lock(mutex);
    for (const auto& s : subscriptions) {
      if (topicMatchesFilter(s.filter, topic)) handlers.push_back(s.handler);
    }
    return handlers;
  }

  // Runs on Paho's thread after every successful connection, first or re-made.
  // The session is clean, so the broker has forgotten the subscriptions of the
  // lost connection: make them again, without waiting (the acknowledgement
  // arrives on this very thread). The filters are copied under the lock and
  // subscribed after it. Paho calls this through the client object, which
  // therefore lives until it returns.
  void onConnected() {
    connected = true;
    metrics::SetMqttConnected(true);
    Log().Infof("MQTT client connected");
    auto filters = std::make_shared<mqtt::string_collection>();
    {
      std::lock_guard lock(mutex);
      for (const auto& s : subscriptions) filters->push_back(s.filter);
    }
    mqtt::async_client* paho = client.load();
    if (filters->empty() || paho == nullptr) return;
    try {
      HeldToken renewal(
          paho->subscribe(filters, mqtt::iasync_client::qos_collection(filters->size(), kQos), nullptr, *this));
    } catch (const mqtt::exception& e) {
      Log().Errorf("MQTT subscriptions could not be renewed: %s", e.what());
    }
  }

  void onConnectionLost(const std::string& cause) {
    connected = false;
    metrics::SetMqttConnected(false);
    Log().Infof("MQTT connection lost: %s", cause.empty() ? "connection closed" : cause.c_str());
  }

  // Outcome of a publish that does not wait: its user context is the
  // caller's `done`, owned here from the publish on.
  struct PublishListener : mqtt::iaction_listener {
    Shared* shared = nullptr;
    void on_success(const mqtt::token& token) override {
      metrics::CountMqttPublish(metrics::PublishResult::Sent);
      finish(token, {});
    }
    void on_failure(const mqtt::token& token) override {
      const int code = token.get_return_code();
      finish(token, shared->publishFailure(code, Error(mqtt::exception(code).what())));
    }
    static void finish(const mqtt::token& token, Error error) {
      std::unique_ptr<std::function<void(Error)>> done(static_cast<std::function<void(Error)>*>(token.get_user_context()));
      if (done && *done) (*done)(std::move(error));
    }
  } publishListener;

  Shared() { publishListener.shared = this; }

  // What a failed publish returns. A QoS 0 message published while the
  // client re-connects (after the first connection it is always connected
  // or re-connecting) is dropped, and that is no error: Paho refuses it as
  // disconnected, or ends it unsent when the connection breaks under it.
  Error publishFailure(int code, Error error) const {
    const bool lostConnection = code == MQTTASYNC_DISCONNECTED || code == MQTTASYNC_OPERATION_INCOMPLETE;
    const bool dropped = lostConnection || !connected || client.load() == nullptr;
    metrics::CountMqttPublish(dropped ? metrics::PublishResult::Dropped : metrics::PublishResult::Failed);
    if (dropped) return {};
    return error;
  }

  // Outcome of a renewal.
  void on_failure(const mqtt::token& token) override {
    Log().Errorf("MQTT subscriptions could not be renewed: error %d", token.get_return_code());
  }
  void on_success(const mqtt::token&) override {}

  // The delivery thread: handlers run here one message at a time, in arrival order.
  void deliver() {
    while (auto message = deliveries.pop()) {
      for (const auto& handler : handlersFor(message->topic)) {
        try {
          handler(message->topic, message->payload);
        } catch (const std::exception& e) {
          Log().Errorf("MQTT message handler for topic %s failed: %s", message->topic.c_str(), e.what());
        } catch (...) {
          Log().Errorf("MQTT message handler for topic %s failed", message->topic.c_str());
        }
      }
    }
  }
};

Result<std::shared_ptr<MqttClient>> MqttClient::connect(BrokerOptions options, const std::string& clientId,
                                                       MqttTimeouts timeouts) {
  auto shared = std::make_shared<Shared>();
  std::unique_ptr<mqtt::async_client> client;
  try {
    // No persistence: the message store is in memory. Paho refuses a publish
    // while kMaxQueuedPublishes wait for its send thread (100 by default),
    // also while connected; the value export hands over a message per group
    // at once when the groups tick together. Publishing while disconnected
    // stays off: such a message is dropped, not kept.
    mqtt::create_options create;
    create.set_max_buffered_messages(kMaxQueuedPublishes);
    create.set_send_while_disconnected(false);
    client = std::make_unique<mqtt::async_client>(options.serverUri, clientId, create,
                                                  static_cast<mqtt::iclient_persistence*>(nullptr));
  } catch (const mqtt::exception& e) {
    return Error("MQTT client for " + options.serverUri + ": " + e.what());
  }
  shared->client = client.get();
  // The callbacks hold the shared state, so a late callback never touches a
  // destroyed client object.
  client->set_connected_handler([shared](const std::string&) { shared->onConnected(); });
  client->set_connection_lost_handler([shared](const std::string& cause) { shared->onConnectionLost(cause); });
  client->set_message_callback([shared](mqtt::const_message_ptr message) {
    shared->deliveries.push({message->get_topic(), message->get_payload_str()});
  });

  try {
    HeldToken token(client->connect(options.connect));
    // Paho bounds the attempt by the connect time-out; this wait only guards
    // against a client that never reports the outcome.
    if (!token->wait_for(std::chrono::seconds(2 * timeouts.connectSeconds + 10))) {
      return Error("connect was broken by timeout");
    }
  } catch (const mqtt::exception& e) {
    return errorOf(e);
  }
  return std::shared_ptr<MqttClient>(
      new MqttClient(std::move(client), std::move(shared), timeouts, std::move(options.tlsSettings)));
}

MqttClient::MqttClient(std::unique_ptr<mqtt::async_client> client, std::shared_ptr<Shared> shared,
                       MqttTimeouts timeouts, std::shared_ptr<const mqtt::ssl_options> tlsSettings)
    : shared_(std::move(shared)),
      tlsSettings_(std::move(tlsSettings)),
      client_(std::move(client)),
      timeouts_(timeouts) {
  deliveryThread_ = std::thread([shared = shared_] { shared->deliver(); });
}

MqttClient::~MqttClient() {
  shared_->client = nullptr;
  shared_->deliveries.close();
  if (deliveryThread_.joinable()) {
    if (deliveryThread_.get_id() == std::this_thread::get_id()) {
      deliveryThread_.detach();  // destroyed by one of its own handlers
    } else {
      deliveryThread_.join();
    }
  }
  try {
    client_->disable_callbacks();
    if (client_->is_connected()) HeldToken(client_->disconnect(0))->wait_for(std::chrono::seconds(2));
  } catch (const mqtt::exception&) {
    // Already gone; nothing to close.
  }
}

Error MqttClient::Publish(const std::string& topic, const JsonObject& message) {
  const std::string payload = WriteJson(message);
  try {
    HeldToken token(client_->publish(topic, payload.data(), payload.size(), kQos, false));
    if (!token->wait_for(timeouts_.publish)) {
      metrics::CountMqttPublish(metrics::PublishResult::Failed);
      return Error("publish was broken by timeout");
    }
  } catch (const mqtt::exception& e) {
    return shared_->publishFailure(e.get_return_code(), errorOf(e));
  }
  metrics::CountMqttPublish(metrics::PublishResult::Sent);
  return {};
}

void MqttClient::PublishAsync(const std::string& topic, const JsonObject& message, std::function<void(Error)> done) {
  const std::string payload = WriteJson(message);
  auto context = std::make_unique<std::function<void(Error)>>(std::move(done));
  try {
    HeldToken handedOver(
        client_->publish(topic, payload.data(), payload.size(), kQos, false, context.get(), shared_->publishListener));
    context.release();  // the listener owns it now
  } catch (const mqtt::exception& e) {
    (*context)(shared_->publishFailure(e.get_return_code(), errorOf(e)));
  }
}

Error MqttClient::Subscribe(const std::string& topic, MessageHandler handler) {
  // Registered first, so messages arriving right after the acknowledgement find it.
  shared_->addSubscription(topic, std::move(handler));
  try {
    HeldToken token(client_->subscribe(topic, kQos));
    if (!token->wait_for(timeouts_.subscribe)) {
      shared_->removeSubscription(topic);
      return Error("subscribe was broken by timeout");
    }
  } catch (const mqtt::exception& e) {
    shared_->removeSubscription(topic);
    return errorOf(e);
  }
  return {};
}

Result<std::shared_ptr<MqttClient>> NewMqttClient(const GlobalConfig& config, const std::string& configDir,
                                                  MqttTimeouts timeouts) {
  BrokerOptions options = configureBrokerOptions(config, configDir);
  completeBrokerOptions(options, config, timeouts.connectSeconds);
  return MqttClient::connect(std::move(options), config.MqttClientID, timeouts);
}

}  // namespace velmora
