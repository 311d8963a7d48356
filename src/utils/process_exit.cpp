#include "utils/process_exit.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

std::mutex& hooksMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> h;
  return h;
}
std::atomic<bool>& exiting() {
  static std::atomic<bool> e{false};
  return e;
}

// The first caller runs the registered work, bounded by `budget`, and
// returns; every later caller waits here for the process to end.
void runExitWork(std::chrono::milliseconds budget) {
  if (exiting().exchange(true)) {
    for (;;) pause();
  }
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(hooksMutex());
    work = hooks();
  }
  if (!work.empty()) {
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    std::thread([work = std::move(work), state, done] {
      for (const auto& fn : work) fn();
      std::lock_guard lock(state->first);
      *done = true;
      state->second.notify_all();
    }).detach();
    std::unique_lock lock(state->first);
    state->second.wait_for(lock, budget, [&] { return *done; });
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

void onProcessExit(std::function<void()> fn) {
  std::lock_guard lock(hooksMutex());
  hooks().push_back(std::move(fn));
}

bool processExiting() { return exiting().load(); }

void exitProcess(int status, std::chrono::milliseconds budget) {
  runExitWork(budget);
  std::_Exit(status);
}

void exitProcessBySignal(int signal, std::chrono::milliseconds budget) {
  runExitWork(budget);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // raise() directs the signal at this thread, which is the only one that
  // unblocks it; the default action then ends the whole process.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  std::_Exit(128 + signal);  // a signal whose default action does not end a process
}

}  // namespace velmora
