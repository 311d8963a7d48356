// Incoming messages waiting for the delivery thread, in arrival order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

struct IncomingMessage {
  std::string topic;
  std::string payload;
};

class DeliveryQueue {
 public:
  void push(IncomingMessage message);
  // The oldest message; nullopt once the queue is closed.
  std::optional<IncomingMessage> pop();
  // Wakes the waiting reader; later pushes are dropped.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::deque<IncomingMessage> messages_;
  bool closed_ = false;
};

}  // namespace velmora
