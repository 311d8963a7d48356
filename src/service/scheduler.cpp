#include "service/scheduler.h"

#include <exception>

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
}

void Scheduler::Every(Clock::Duration period, std::function<void()> cycle) {
  {
    std::lock_guard lock(mutex_);
    timers_.push_back(Timer{period, std::move(cycle)});
    dueQueue_.push(Due{clock_->Now() + period, timers_.size() - 1});
  }
  timerWake_.notify_one();
}

void Scheduler::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(Work{std::move(job)});
  }
  workWake_.notify_one();
}

void Scheduler::runTimers() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (dueQueue_.empty()) {
      timerWake_.wait(lock);
      continue;
    }
    const auto now = clock_->Now();
    if (dueQueue_.top().when > now) {
      clock_->WaitUntil(timerWake_, lock, dueQueue_.top().when);
      continue;
    }
    // Hand out every timer that is due by now in one pass.
    while (!dueQueue_.empty() && dueQueue_.top().when <= now) {
      Due due = dueQueue_.top();
      dueQueue_.pop();
      Timer& timer = timers_[due.timer];
      if (timer.busy) {
        timer.pending = true;
      } else {
        timer.busy = true;
        work_.push_back(Work{nullptr, due.timer});
        workWake_.notify_one();
      }
      // The next tick on the grid after now; ticks passed meanwhile would
      // only have set `pending` again.
      auto next = due.when + timer.period;
      if (next <= now) next += ((now - next) / timer.period + 1) * timer.period;
      dueQueue_.push(Due{next, due.timer});
    }
  }
}

void Scheduler::runWorker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    workWake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
    if (stopping_) return;
    Work work = std::move(work_.front());
    work_.pop_front();
    if (work.job) {
      lock.unlock();
      runGuarded(work.job);
      lock.lock();
      continue;
    }
    Timer& timer = timers_[work.timer];
    const std::function<void()>& cycle = timer.cycle;  // never changed once added
    lock.unlock();
    runGuarded(cycle);
    lock.lock();
    if (timer.pending) {
      timer.pending = false;
      work_.push_back(Work{nullptr, work.timer});
    } else {
      timer.busy = false;
    }
  }
}

void Scheduler::runGuarded(const std::function<void()>& fn) {
  // A cycle reports its own failures; this keeps the worker alive should one
  // still escape (such as running out of memory).
  try {
    fn();
  } catch (const std::exception& e) {
    Log().Errorf("Error in background task: %s", e.what());
  } catch (...) {
    Log().Errorf("Error in background task: unknown exception");
  }
}

}  // namespace velmora
