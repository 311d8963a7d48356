#include "utils/stop_signals.h"

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "utils/process_exit.h"

namespace velmora {
namespace {

struct StopState {
  std::mutex mutex;
  std::condition_variable interrupt;
  bool running = false;  // the start-up is over: WaitForInterrupt takes SIGINT
  bool interrupted = false;
};

// Never destroyed: the taking thread may still run while the process ends.
StopState& state() {
  static StopState* s = new StopState;
  return *s;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Whether `signal` is handed to WaitForInterrupt rather than ending the process.
bool handOver(int signal) {
  if (signal != SIGINT) return false;
  StopState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.running) return false;
  s.interrupted = true;
  s.interrupt.notify_all();
  return true;
}

void takeStopSignals() {
  const sigset_t set = stopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (!handOver(signal)) ExitProcessBySignal(signal);
  }
}

}  // namespace

void TakeStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(takeStopSignals).detach();
}

std::string WaitForInterrupt() {
  StopState& s = state();
  std::unique_lock lock(s.mutex);
  s.running = true;
  s.interrupt.wait(lock, [&] { return s.interrupted; });
  return "interrupt";
}

}  // namespace velmora
