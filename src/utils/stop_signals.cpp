/*
 * Brings the stop signals and the stop requests of the program together in one StopPlace, which
 * lets the first through and drops the rest. A detached thread collects the signals with sigwait
 * and asks takeSignal what to do, while requests arrive on the thread that makes them. Under the
 * mutex, taken_ settles who came first and waiting_ whether that stop is handed to the thread in
 * wait.
 */
#include "utils/stop_signals.h"

#include <signal.h>

#include <thread>

#include "utils/process_exit.h"

namespace velmora {
namespace {

// Never destroyed: the taking thread may still run while the process ends.
StopPlace& processStopPlace() {
  static StopPlace* place = new StopPlace(endProcess);
  return *place;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void waitForStopSignals() {
  const sigset_t set = stopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (processStopPlace().takeSignal(signal) == StopPlace::SignalAction::EndBySignal) {
      exitProcessBySignal(signal);
    }
  }
}

}  // namespace

bool StopPlace::request(StopRequest stop) {
  {
    std::lock_guard lock(mutex_);
    if (taken_) return false;
    taken_ = true;
    if (waiting_) {
      handed_ = std::move(stop);
      handedOver_.notify_all();
      return true;
    }
  }
  // Runs outside the lock, so a signal or request that comes while the process is ending is turned
  // away at once instead of blocking.
  endNow_(stop);
  return true;
}

StopPlace::SignalAction StopPlace::takeSignal(int signal) {
  std::lock_guard lock(mutex_);
  if (taken_) return SignalAction::Ignore;
  taken_ = true;
  // handed_ stays empty on this path, so a thread in wait() sleeps on until the process is gone.
  if (signal != SIGINT || !waiting_) return SignalAction::EndBySignal;
  handed_ = StopRequest{0, logger::Level::Info, {std::string("Recieved terminate, graceful shutdown") + "interrupt"}};
  handedOver_.notify_all();
  return SignalAction::HandedOver;
}

StopRequest StopPlace::wait() {
  std::unique_lock lock(mutex_);
  waiting_ = true;
  handedOver_.wait(lock, [this] { return handed_.has_value(); });
  return *handed_;
}

bool StopPlace::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void takeStopSignals() {
  const sigset_t set = stopSignals();
  // sigwait needs these signals blocked, and the new thread inherits the mask, so this comes
  // before its start.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(waitForStopSignals).detach();
}

void requestStop(StopRequest stop) { (void)processStopPlace().request(std::move(stop)); }

StopRequest waitForStop() { return processStopPlace().wait(); }

void endProcess(const StopRequest& stop) {
  // A fatal or panic line ends the process inside the logger, with 1 or 2.
  for (const auto& line : stop.lines) log().log(stop.level, line);
  exitProcess(stop.status);
}

}  // namespace velmora
