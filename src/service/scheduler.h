// The periodic cycles of the activities. One timer thread keeps every timer in
// one queue and hands due cycles to a small fixed pool of worker threads, so
// the number of threads does not grow with the number of publishing groups: a
// group is a timer, not a thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "service/clock.h"

namespace velmora {

class Scheduler {
 public:
  static constexpr size_t kDefaultWorkers = 4;
  // A cycle may start this much before its tick, together with the cycles
  // due at that tick.
  static constexpr Clock::Duration kCoalesce = std::chrono::milliseconds(10);
  // The timer thread waits at most this long at a time (real time), also
  // with no timer due for long, so that its heartbeat moves while idle.
  static constexpr std::chrono::milliseconds kLongestWait{1000};

  Scheduler(std::shared_ptr<Clock> clock, size_t workers = kDefaultWorkers);
  // Stops the timers, waits for the cycles under way (asynchronous ones
  // too) and drops queued ones.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `cycle` every `period` (which must be positive), the first time one
  // period from now, on the timer grid start + k * period (up to kCoalesce
  // early). Cycles of one timer never overlap. A tick that falls due while
  // the timer's cycle is queued or running is kept once: after a long cycle
  // one more follows at once, and further ticks are dropped.
  void every(Clock::Duration period, std::function<void()> cycle);
  // The same for a cycle that ends later than it returns: it is started on
  // a worker and ends when it calls `finished` (once, from any thread). Until
  // then it counts as running.
  using Finished = std::function<void()>;
  void everyAsync(Clock::Duration period, std::function<void(Finished finished)> cycle);

  // Made by a worker before the first of the asynchronous cycles it starts
  // one after another (those handed out together), released after the last
  // one, outside the lock and before the worker waits or runs other work.
  // Set before the first timer.
  using PassScope = std::function<std::shared_ptr<void>()>;
  void setPassScope(PassScope scope);

  // Runs `job` once on a worker, as soon as one is free.
  void post(std::function<void()> job);

  // Grows each time the timer thread goes round its loop: at least once per
  // kLongestWait while it runs, and not while it is held up (waiting for its
  // lock, say). Read by the service manager's watchdog; never blocks.
  uint64_t timerHeartbeat() const { return timerBeats_.load(std::memory_order_relaxed); }

 private:
  struct Timer {
    Clock::Duration period;
    std::function<void()> cycle;  // or
    std::function<void(Finished)> asyncCycle;
    bool busy = false;               // queued for a worker or running
    bool pending = false;            // one tick fell due while busy
    Clock::TimePoint pendingTick{};  // that tick
  };
  struct Due {
    Clock::TimePoint when;
    size_t timer;
    bool operator>(const Due& other) const { return when > other.when; }
  };
  struct Work {
    std::function<void()> job;  // a posted job, or
    size_t timer = 0;           // the timer whose cycle is due
    Clock::TimePoint tick{};    // and the tick it is due for
  };

  void runTimers();
  void runWorker();
  // False when `fn` threw (and the exception was logged).
  bool runGuarded(const std::function<void()>& fn);
  void addTimer(Timer timer);
  // Starts an asynchronous cycle of `timer`; called without the lock.
  void startAsync(size_t timer, const std::function<void(Finished)>& cycle);
  // Under the lock: whether the next work is the start of an asynchronous cycle.
  bool asyncStartNext() const;
  // Under the lock: the cycle of `timer` has ended.
  void cycleEnded(size_t timer);

  std::shared_ptr<Clock> clock_;
  PassScope passScope_;
  std::mutex mutex_;
  std::condition_variable timerWake_;
  std::condition_variable workWake_;
  std::condition_variable asyncEnded_;
  size_t asyncRunning_ = 0;   // asynchronous cycles started and not yet finished
  std::deque<Timer> timers_;  // a deque keeps references stable as timers are added
  std::priority_queue<Due, std::vector<Due>, std::greater<>> dueQueue_;
  std::deque<Work> work_;
  bool stopping_ = false;
  std::atomic<uint64_t> timerBeats_{0};
  std::thread timerThread_;
  std::vector<std::thread> workers_;
};

}  // namespace velmora
