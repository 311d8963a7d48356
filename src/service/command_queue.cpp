/*
 * Passes commands from the pushing threads to one worker through a deque that mutex_ guards
 * together with stopping_. push appends while there is room, run takes from the front, and stop
 * empties the deque and joins the worker. Refused and dropped commands are gathered under the lock
 * but logged after it is released.
 */
#include "service/command_queue.h"

#include <exception>
#include <string>

#include "utils/logger/log.h"

namespace velmora {

// worker_ is declared last, so run() starts only once the mutex, condition variable and deque
// exist.
CommandQueue::CommandQueue(std::shared_ptr<NodeAccess> nodes, std::shared_ptr<Clock> clock, size_t capacity)
    : nodes_(std::move(nodes)), clock_(std::move(clock)), capacity_(capacity), worker_([this] { run(); }) {}

CommandQueue::~CommandQueue() { stop(); }

void CommandQueue::push(std::vector<Command> commands) {
  std::vector<Command> refused;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    stopping = stopping_;
    for (auto& command : commands) {
      // Checked per command, so a message can be split: with 998 of 1000 places taken, the first
      // two of five commands are queued and three refused.
      if (stopping_ || waiting_.size() >= capacity_) {
        refused.push_back(std::move(command));
      } else {
        waiting_.push_back(std::move(command));
      }
    }
  }
  wake_.notify_one();
  const std::string reason =
      stopping ? "the gateway is stopping" : std::to_string(capacity_) + " commands are already waiting";
  for (const auto& command : refused) logCommandNotSent(command, reason);
}

void CommandQueue::stop() {
  std::deque<Command> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    dropped.swap(waiting_);
  }
  wake_.notify_all();
  for (const auto& command : dropped) logCommandNotSent(command, "the gateway is stopping");
  if (worker_.joinable()) worker_.join();
}

void CommandQueue::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Command command = std::move(waiting_.front());
    waiting_.pop_front();
    // Released for the whole exchange, so push and stop can take the mutex while the controller's
    // answer is awaited.
    lock.unlock();
    const Clock::Duration waited = clock_->now() - command.received;
    try {
      if (waited > kMaxWait) {
        logCommandNotSent(
            command, "it waited " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
                         " s for its turn, longer than " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kMaxWait).count()) + " s");
      } else {
        runCommandExchange(*nodes_, *clock_, command);
      }
    } catch (const std::exception& e) {
      // The worker must go on with the next command.
      log().errorf("Error handling command %s for system %s on topic %s: %s", command.codeText.c_str(),
                   command.system.c_str(), command.origin->topic.c_str(), e.what());
    }
    lock.lock();
  }
}

}  // namespace velmora
