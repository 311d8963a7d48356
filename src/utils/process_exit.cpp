#include "utils/process_exit.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

void OnProcessExit(std::function<void()> fn) {
  std::lock_guard lock(hooksMutex());
  hooks().push_back(std::move(fn));
}

void ExitProcess(int status, std::chrono::milliseconds budget) {
  static std::atomic<bool> exiting{false};
  if (exiting.exchange(true)) {
    // Another thread is already ending the process; wait for it.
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
  std::_Exit(status);
}

}  // namespace velmora
