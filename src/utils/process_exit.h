// Ending the process on purpose. Work registered with OnProcessExit (closing
// the OPC UA session, so restarts never fill a controller's session slots)
// runs first, bounded in time.
#pragma once

#include <chrono>
#include <functional>

namespace velmora {

// Registers `fn` to run when ExitProcess is called. Runs in registration order.
void OnProcessExit(std::function<void()> fn);

// Runs the registered work (at most `budget` in all, on another thread, so a
// hung peer cannot hold the exit), then ends the process with `status`.
// Safe to call from any thread; the first caller decides the status.
[[noreturn]] void ExitProcess(int status,
                              std::chrono::milliseconds budget = std::chrono::milliseconds(1000));

}  // namespace velmora
