/*
 * Connects the gateway's publishing and subscribing code to one MQTT connection. Outgoing messages
 * are turned into JSON on the caller's thread, passed to the connection and counted by outcome.
 * Incoming ones go from the connection's I/O thread into a queue, from which the delivery thread
 * runs the handlers whose filters match. Both sides meet in `Shared`, which the client and the
 * delivery thread own together. Shutdown must end the connection before the queue is closed and
 * the thread joined.
 */
#include "broker/mqtt_client.h"

#include <exception>
#include <mutex>
#include <vector>

#include "broker/delivery_queue.h"
#include "broker/mqtt_connection.h"
#include "broker/topic_filter.h"
#include "metrics/metrics.h"
#include "utils/json/json_writer.h"
#include "utils/logger/log.h"

namespace velmora {

// The connection, and what the delivery thread shares with the client.
struct MqttClient::Shared {
  struct Subscription {
    std::string filter;
    MessageHandler handler;
  };

  std::unique_ptr<MqttConnection> connection;
  std::mutex mutex;  // guards `subscriptions`; never held while a handler runs
  std::vector<Subscription> subscriptions;
  DeliveryQueue deliveries;

  // Keeps one entry per filter, so subscribing twice does not make a handler run twice for one
  // message.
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

  // Returns copies, so the lock is released before any handler runs and a handler may itself
  // subscribe. A topic that matches several filters yields a handler for each, in order of
  // subscription.
  std::vector<MessageHandler> handlersFor(const std::string& topic) {
    std::vector<MessageHandler> handlers;
    std::lock_guard lock(mutex);
    for (const auto& s : subscriptions) {
      if (topicMatchesFilter(s.filter, topic)) handlers.push_back(s.handler);
    }
    return handlers;
  }

  // The delivery thread: handlers run here one message at a time, in arrival order.
  void deliver() {
    while (auto message = deliveries.pop()) {
      for (const auto& handler : handlersFor(message->topic)) {
        // Caught per handler: the remaining handlers still get the message, and an exception
        // leaving the thread function would end the process.
        try {
          handler(message->topic, message->payload);
        } catch (const std::exception& e) {
          log().errorf("MQTT message handler for topic %s failed: %s", message->topic.c_str(), e.what());
        } catch (...) {
          log().errorf("MQTT message handler for topic %s failed", message->topic.c_str());
        }
      }
    }
  }

  // The text of each message is written into one buffer per publishing
  // thread, kept from message to message.
  static std::string& payloadBuffer() {
    thread_local std::string buffer;
    buffer.clear();
    return buffer;
  }

  Error publish(const std::string& topic, const JsonObject& message) {
    std::string& payload = payloadBuffer();
    appendJsonObject(payload, message);
    return publishPayload(topic, payload);
  }

  Error publish(const std::string& topic, const JsonMessage& message) {
    std::string& payload = payloadBuffer();
    message.appendJson(payload);
    return publishPayload(topic, payload);
  }

  Error publishPayload(const std::string& topic, const std::string& payload) {
    const auto result = connection->publish(topic, payload);
    // A dropped message is counted apart from a sent one but also returns no error; only Failed
    // reaches the caller as an error.
    switch (result.outcome) {
      case MqttConnection::Outcome::Sent: metrics::countMqttPublish(metrics::PublishResult::Sent); return {};
      case MqttConnection::Outcome::Dropped: metrics::countMqttPublish(metrics::PublishResult::Dropped); return {};
      case MqttConnection::Outcome::Failed: break;
    }
    metrics::countMqttPublish(metrics::PublishResult::Failed);
    return result.error;
  }
};

Result<std::shared_ptr<MqttClient>> MqttClient::connect(BrokerOptions options, MqttTimeouts timeouts) {
  // Made before the connection because the sink needs the queue from the first message on. What
  // arrives before the delivery thread starts waits there.
  auto shared = std::make_shared<Shared>();
  // The sink runs on the connection's I/O thread, which ends before `shared` does.
  auto connection =
      MqttConnection::open(std::move(options), [queue = &shared->deliveries](std::string topic, std::string payload) {
        queue->push({std::move(topic), std::move(payload)});
      });
  if (!connection) return connection.error();
  shared->connection = std::move(connection.value());
  return std::shared_ptr<MqttClient>(new MqttClient(std::move(shared), timeouts));
}

MqttClient::MqttClient(std::shared_ptr<Shared> shared, MqttTimeouts timeouts)
    : shared_(std::move(shared)), timeouts_(timeouts) {
  // The thread holds its own reference to the shared state, so that state outlives the client if
  // the thread is detached.
  deliveryThread_ = std::thread([shared = shared_] { shared->deliver(); });
}

MqttClient::~MqttClient() {
  // Closed first: no message arrives after this, and nobody publishes any more.
  shared_->connection.reset();
  // Wakes the delivery thread and discards messages not yet taken; handlers for the message in
  // progress still finish.
  shared_->deliveries.close();
  if (deliveryThread_.joinable()) {
    // A thread cannot join itself. The detached thread returns from its handler, finds the queue
    // closed and ends.
    if (deliveryThread_.get_id() == std::this_thread::get_id()) {
      deliveryThread_.detach();  // destroyed by one of its own handlers
    } else {
      deliveryThread_.join();
    }
  }
}

Error MqttClient::publish(const std::string& topic, const JsonObject& message) {
  return shared_->publish(topic, message);
}

Error MqttClient::publishMessage(const std::string& topic, const JsonMessage& message) {
  return shared_->publish(topic, message);
}

void MqttClient::publishAsync(const std::string& topic, const JsonObject& message, std::function<void(Error)> done) {
  Error error = shared_->publish(topic, message);
  if (done) done(std::move(error));
}

bool MqttClient::beginBatch() { return shared_->connection->beginBatch(); }

void MqttClient::endBatch() { shared_->connection->endBatch(); }

Error MqttClient::subscribe(const std::string& topic, MessageHandler handler) {
  // Registered first, so messages arriving right after the acknowledgement find it.
  shared_->addSubscription(topic, std::move(handler));
  // Blocks until the broker answers or the time-out passes. Called from a handler, it holds up
  // delivery of all later messages meanwhile.
  if (Error error = shared_->connection->subscribe(topic, timeouts_.subscribe)) {
    shared_->removeSubscription(topic);
    return error;
  }
  return {};
}

Result<std::shared_ptr<MqttClient>> newMqttClient(const GlobalConfig& config, const std::string& configDir,
                                                  MqttTimeouts timeouts) {
  // Address and TLS come first, then the credentials and connect time-out are added to the same
  // record. The subscribe time-out travels separately, in `timeouts`.
  BrokerOptions options = configureBrokerOptions(config, configDir);
  completeBrokerOptions(options, config, timeouts.connectSeconds);
  return MqttClient::connect(std::move(options), timeouts);
}

}  // namespace velmora
