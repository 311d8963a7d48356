/*
 * Stands in for a broker connection in tests: what the code under test publishes and subscribes
 * lands in containers guarded by one mutex, and the test reads copies of them. Both recording
 * calls notify the condition variable after the mutex is released, which wakes the two timed
 * waits.
 */
#include "fake_publisher.h"

namespace velmora::testing {

Error FakePublisher::publish(const std::string& topic, const JsonObject& message) {
  {
    std::lock_guard lock(mutex_);
    if (publishError_) return publishError_;
    published_.push_back(Message{topic, message});
  }
  changed_.notify_all();
  return Error();
}

Error FakePublisher::subscribe(const std::string& topic, MessageHandler handler) {
  Error result;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the failure lookup, so refused subscriptions count in waitForSubscribeCalls
    // too.
    subscribeCalls_.push_back(topic);
    auto failure = subscribeErrors_.find(topic);
    if (failure != subscribeErrors_.end()) {
      result = failure->second;
    } else {
      // A second subscription to the same topic replaces the first handler.
      handlers_[topic] = std::move(handler);
    }
  }
  changed_.notify_all();
  return result;
}

void FakePublisher::failPublishes(Error error) {
  std::lock_guard lock(mutex_);
  publishError_ = std::move(error);
}

void FakePublisher::failSubscribe(const std::string& topic, Error error) {
  std::lock_guard lock(mutex_);
  subscribeErrors_[topic] = std::move(error);
}

bool FakePublisher::deliver(const std::string& topic, const std::string& payload) {
  MessageHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(topic);
    if (found == handlers_.end()) return false;
    // Copied so that the handler runs without the mutex: a handler that publishes or subscribes
    // would otherwise lock it twice.
    handler = found->second;
  }
  handler(topic, payload);
  return true;
}

std::vector<FakePublisher::Message> FakePublisher::published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

std::vector<std::string> FakePublisher::subscribeCalls() const {
  std::lock_guard lock(mutex_);
  return subscribeCalls_;
}

bool FakePublisher::waitForPublished(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count is the total since construction, not since this call.
  return changed_.wait_for(lock, timeout, [&] { return published_.size() >= count; });
}

bool FakePublisher::waitForSubscribeCalls(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return subscribeCalls_.size() >= count; });
}

}  // namespace velmora::testing
