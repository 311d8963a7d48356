// A small Sentry client: events are queued (at most `queueSize`) and sent
// one envelope each from a thread of the client's own, so capturing never
// waits for the network. Events are dropped without a DSN, when the queue is
// full, and while Sentry's rate limits say so. An event that repeats one sent
// less than a minute before is held back and counted; the count goes with the
// next event of that text as the tag "suppressed_repeats" (repeat_filter.h).
// Nothing is flushed at exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "utils/logger/log.h"
#include "utils/logger/sentry/dsn.h"
#include "utils/logger/sentry/rate_limits.h"
#include "utils/logger/sentry/repeat_filter.h"
#include "utils/logger/sentry/transport.h"

namespace velmora::logger::sentry {

struct ClientOptions {
  std::string dsn;  // empty: nothing is sent
  std::string serverName;
  std::string release;
  std::string environment;
  std::map<std::string, std::string> tags;
  size_t queueSize = 30;
  std::chrono::seconds timeout{30};  // per request
};

class Client {
 public:
  // Fails only on a DSN that is not empty and not valid.
  static Result<std::shared_ptr<Client>> create(ClientOptions options,
                                                std::shared_ptr<HttpTransport> transport = nullptr,
                                                std::function<Clock::time_point()> now = nullptr);
  ~Client();  // stops the sending thread; queued events are dropped
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues one event for the entry. Never blocks on the network.
  void capture(Level level, std::string message, Clock::time_point time);

  // Waits until the queue is empty and no request is in flight.
  bool flush(std::chrono::milliseconds timeout);

  struct Stats {
    uint64_t sent = 0;      // answered with a 2xx status
    uint64_t failed = 0;    // other answers and transport errors
    uint64_t dropped = 0;   // no DSN, queue full, rate-limited
    uint64_t heldBack = 0;  // repeats of an event sent less than a minute before
  };
  Stats stats() const;

 private:
  Client(ClientOptions options, std::optional<Dsn> dsn, std::shared_ptr<HttpTransport> transport,
         std::function<Clock::time_point()> now);
  struct Pending {
    Level level;
    std::string message;
    Clock::time_point time;
    uint64_t heldBack;  // repeats of this text held back before it
  };
  void sendLoop();
  void send(const Pending& pending);
  std::string newEventId();

  const ClientOptions options_;
  const std::optional<Dsn> dsn_;
  const std::shared_ptr<HttpTransport> transport_;
  const std::function<Clock::time_point()> now_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  bool inFlight_ = false;
  bool stopping_ = false;
  RateLimits limits_;
  RepeatFilter repeats_;
  Stats stats_;
  std::thread sender_;  // started with the first queued event
};

}  // namespace velmora::logger::sentry
