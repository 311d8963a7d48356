#include "service/scheduler.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "metrics/metrics.h"
#include "utils/logger/log.h"

namespace velmora {

Scheduler::Scheduler(std::shared_ptr<Clock> clock, size_t workers) : clock_(std::move(clock)) {
  if (workers == 0) workers = 1;
  timerThread_ = std::thread([this] { runTimers(); });
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { runWorker(); });
}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  timerWake_.notify_all();
  workWake_.notify_all();
  timerThread_.join();
  for (auto& worker : workers_) worker.join();
  std::unique_lock lock(mutex_);
  asyncEnded_.wait(lock, [this] { return asyncRunning_ == 0; });
}

void Scheduler::every(Clock::Duration period, std::function<void()> cycle) {
  addTimer(Timer{period, std::move(cycle), nullptr});
}

void Scheduler::everyAsync(Clock::Duration period, std::function<void(Finished)> cycle) {
  addTimer(Timer{period, nullptr, std::move(cycle)});
}

void Scheduler::addTimer(Timer timer) {
  {
    std::lock_guard lock(mutex_);
    const auto period = timer.period;
    timers_.push_back(std::move(timer));
    dueQueue_.push(Due{clock_->now() + period, timers_.size() - 1});
  }
  timerWake_.notify_one();
}

void Scheduler::setPassScope(PassScope scope) {
  std::lock_guard lock(mutex_);
  passScope_ = std::move(scope);
}

void Scheduler::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(Work{std::move(job)});
  }
  workWake_.notify_one();
}

void Scheduler::runTimers() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // One beat each time around; no wait below lasts longer than
    // kLongestWait, so a thread that beats no more is held up, not idle.
    timerBeats_.fetch_add(1, std::memory_order_relaxed);
    if (dueQueue_.empty()) {
      timerWake_.wait_for(lock, kLongestWait);
      continue;
    }
    const auto now = clock_->now();
    if (dueQueue_.top().when > now) {
      clock_->waitUntil(timerWake_, lock, std::min(dueQueue_.top().when, now + kLongestWait));
      continue;
    }
    // Hand out every timer that is due by now, or within kCoalesce of now,
    // in one pass, waking one worker (a worker that takes a waiting cycle
    // wakes the next while work is left). Timers started at about the same
    // time so tick together, and their requests leave in one burst.
    const auto horizon = now + kCoalesce;
    bool handedOut = false;
    std::vector<Due> later;
    while (!dueQueue_.empty() && dueQueue_.top().when <= horizon) {
      Due due = dueQueue_.top();
      dueQueue_.pop();
      Timer& timer = timers_[due.timer];
      if (timer.busy) {
        if (!timer.pending) timer.pendingTick = due.when;
        timer.pending = true;
      } else {
        timer.busy = true;
        work_.push_back(Work{nullptr, due.timer, due.when});
        handedOut = true;
      }
      // The next tick on the grid after now; ticks passed meanwhile would
      // only have set `pending` again.
      auto next = due.when + timer.period;
      if (next <= now) next += ((now - next) / timer.period + 1) * timer.period;
      later.push_back(Due{next, due.timer});
    }
    for (const Due& due : later) dueQueue_.push(due);
    if (handedOut) workWake_.notify_one();
  }
}

void Scheduler::runWorker() {
  std::unique_lock lock(mutex_);
  std::shared_ptr<void> pass;  // the scope of the asynchronous starts under way
  for (;;) {
    if (pass && !asyncStartNext()) {
      lock.unlock();
      pass.reset();
      lock.lock();
      continue;
    }
    workWake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
    if (stopping_) return;
    Work work = std::move(work_.front());
    work_.pop_front();
    if (work.job) {
      if (!work_.empty()) workWake_.notify_one();
      lock.unlock();
      runGuarded(work.job);
      lock.lock();
      continue;
    }
    Timer& timer = timers_[work.timer];
    if (metrics::enabled()) metrics::observeCycleLag(clock_->now() - work.tick);
    if (timer.asyncCycle) {
      // Starting takes little time: this worker goes on with the rest.
      ++asyncRunning_;
      const auto& cycle = timer.asyncCycle;  // never changed once added
      lock.unlock();
      if (!pass && passScope_) runGuarded([&] { pass = passScope_(); });
      startAsync(work.timer, cycle);
      lock.lock();
      continue;
    }
    if (!work_.empty()) workWake_.notify_one();
    const std::function<void()>& cycle = timer.cycle;  // never changed once added
    lock.unlock();
    runGuarded(cycle);
    lock.lock();
    cycleEnded(work.timer);
  }
}

void Scheduler::startAsync(size_t index, const std::function<void(Finished)>& cycle) {
  auto finished = [this, index, once = std::make_shared<std::atomic<bool>>(false)] {
    if (once->exchange(true)) return;
    std::lock_guard lock(mutex_);
    cycleEnded(index);
    if (--asyncRunning_ == 0) asyncEnded_.notify_all();
  };
  // A cycle that throws has ended (a second call of `finished` is ignored).
  if (!runGuarded([&] { cycle(finished); })) finished();
}

bool Scheduler::asyncStartNext() const {
  if (stopping_ || work_.empty()) return false;
  const Work& next = work_.front();
  return !next.job && timers_[next.timer].asyncCycle;
}

void Scheduler::cycleEnded(size_t index) {
  Timer& timer = timers_[index];
  if (timer.pending && !stopping_) {
    timer.pending = false;
    work_.push_back(Work{nullptr, index, timer.pendingTick});
    workWake_.notify_one();
  } else {
    timer.busy = false;
  }
}

bool Scheduler::runGuarded(const std::function<void()>& fn) {
  // A cycle reports its own failures; this keeps the worker alive should one
  // still escape (such as running out of memory).
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    log().errorf("Error in background task: %s", e.what());
  } catch (...) {
    log().errorf("Error in background task: unknown exception");
  }
  return false;
}

}  // namespace velmora
