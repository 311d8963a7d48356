// Ending the process on purpose. Work registered with OnProcessExit (closing
// the OPC UA session, so restarts never fill a controller's session slots)
// runs first, bounded in time.
#pragma once

#include <chrono>
#include <functional>

namespace velmora {

// Registers `fn` to run when the process ends on purpose. Runs in registration order.
void onProcessExit(std::function<void()> fn);

// Runs the registered work (at most `budget` in all, on another thread, so a
// hung peer cannot hold the exit), then ends the process with `status`.
// Safe to call from any thread; the first caller decides how the process
// ends, later callers wait for that end.
[[noreturn]] void exitProcess(int status, std::chrono::milliseconds budget = std::chrono::milliseconds(1000));

// The same work, then the process ends as the default action of `signal`
// ends it (killed by that signal), as if it had never been caught.
[[noreturn]] void exitProcessBySignal(int signal, std::chrono::milliseconds budget = std::chrono::milliseconds(1000));

// Whether the process has begun to end on purpose.
bool processExiting();

}  // namespace velmora
