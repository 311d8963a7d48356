/*
 * Hands messages from pushing threads to a waiting reader through a mutex-guarded deque, until
 * close() discards what is queued.
 */
#include "broker/delivery_queue.h"

namespace velmora {

void DeliveryQueue::push(IncomingMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    messages_.push_back(std::move(message));
  }
  available_.notify_one();
}

std::optional<IncomingMessage> DeliveryQueue::pop() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return closed_ || !messages_.empty(); });
  // Tested before the deque, so closing also ends a pop() that was already waiting.
  if (closed_) return std::nullopt;
  IncomingMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

void DeliveryQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    messages_.clear();
  }
  available_.notify_all();
}

}  // namespace velmora
