// The commands waiting for their turn. The MQTT delivery thread queues the
// commands of each message; one worker thread of the queue carries them out
// one at a time, in arrival order, across all command subscriptions.
//
// The queue is bounded, and a command whose turn comes more than kMaxWait
// after its message arrived is not sent: a controller must not carry out a
// command that is minutes old. Every command that is not sent gets an error
// line naming its topic, system and command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "data/opcua/node_access.h"
#include "service/clock.h"
#include "service/command_handling.h"

namespace velmora {

class CommandQueue {
 public:
  // At about two seconds for an unanswered command, far more than can run
  // within kMaxWait; a prompt controller takes a few milliseconds each.
  static constexpr size_t kDefaultCapacity = 1000;
  static constexpr Clock::Duration kMaxWait = std::chrono::seconds(60);

  CommandQueue(std::shared_ptr<NodeAccess> nodes, std::shared_ptr<Clock> clock, size_t capacity = kDefaultCapacity);
  ~CommandQueue();  // stop()
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues `commands` in order; each one that finds the queue full is not
  // sent (error line).
  void push(std::vector<Command> commands);
  // Ends the worker after the exchange under way. Commands still waiting,
  // and any pushed later, are not sent (error line each).
  void stop();

 private:
  void run();

  std::shared_ptr<NodeAccess> nodes_;
  std::shared_ptr<Clock> clock_;
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> waiting_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace velmora
