// Publisher in memory: records published messages and subscriptions, can be
// told to fail, and hands payloads to the subscribed handlers as the MQTT
// delivery thread would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "broker/publisher.h"

namespace velmora::testing {

class FakePublisher : public Publisher {
 public:
  struct Message {
    std::string topic;
    JsonObject object;
  };

  Error publish(const std::string& topic, const JsonObject& message) override;
  Error subscribe(const std::string& topic, MessageHandler handler) override;

  // Every later Publish returns `error` (and records nothing).
  void failPublishes(Error error);
  // Subscribe to `topic` returns `error`.
  void failSubscribe(const std::string& topic, Error error);

  // Calls the handler subscribed to `topic` with `payload`, on this thread.
  // False when nothing is subscribed to the topic.
  bool deliver(const std::string& topic, const std::string& payload);

  std::vector<Message> published() const;
  std::vector<std::string> subscribeCalls() const;  // topics, in call order
  bool waitForPublished(size_t count, std::chrono::milliseconds timeout) const;
  bool waitForSubscribeCalls(size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Message> published_;
  std::vector<std::string> subscribeCalls_;
  std::map<std::string, MessageHandler> handlers_;
  std::map<std::string, Error> subscribeErrors_;
  Error publishError_;
};

}  // namespace velmora::testing
