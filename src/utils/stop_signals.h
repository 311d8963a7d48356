// Where the process decides to end once it is under way: the one stop place.
//
// The stop signals, SIGINT and SIGTERM, are taken by a thread of their own
// from the first line of main on: a stop is honoured at any moment, also while
// the start-up waits for a peer, and the exit work (closing the OPC UA
// session, "STOPPING=1") runs before the process ends.
//
//   SIGTERM, any time               exit work, then killed by SIGTERM
//   SIGINT during the start-up      exit work, then killed by SIGINT
//   SIGINT once WaitForStop runs    handed to WaitForStop as status 0 with
//                                   "Recieved terminate, graceful shutdowninterrupt"
//
// The running activities (keep-alive, value and status cycles, commands, the
// settings watch) never end the process: they hand a StopRequest to
// RequestStop. Only the first request or signal counts; later ones change
// nothing.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/logger/log.h"

namespace velmora {

// How the process is to end: `lines` written in order at `level` through
// log(), then exit status `status`. A fatal request always ends with 1.
struct StopRequest {
  int status = 0;
  logger::Level level = logger::Level::Info;
  std::vector<std::string> lines;

  // One line at fatal level, status 1.
  static StopRequest fatal(std::string line) { return {1, logger::Level::Fatal, {std::move(line)}}; }
};

// The stop place's rules, without the process: which request counts and
// who ends the process with it. Safe from any thread.
class StopPlace {
 public:
  // Ends the process with a request when no thread waits in wait(); runs on
  // the requesting thread.
  using EndNow = std::function<void(const StopRequest&)>;
  explicit StopPlace(EndNow endNow) : endNow_(std::move(endNow)) {}

  // Keeps the first request only (false for a later one, which is dropped).
  // The first goes to the thread in wait(), which wakes at once; while none
  // waits (the start-up), it is ended through EndNow on this thread.
  bool request(StopRequest stop);

  enum class SignalAction {
    HandedOver,   // SIGINT given to the thread in wait()
    EndBySignal,  // the caller ends the process by the signal
    Ignore,       // a stop is already under way
  };
  SignalAction takeSignal(int signal);

  // Waits for the first stop handed over and returns it. When the first stop
  // is ended elsewhere (a signal, a request during the start-up), it waits
  // for that end and never returns.
  StopRequest wait();

  // Whether a thread waits in wait(): the start-up is over.
  bool waiting() const;

 private:
  EndNow endNow_;
  mutable std::mutex mutex_;
  std::condition_variable handedOver_;
  bool waiting_ = false;
  bool taken_ = false;  // the first stop has come
  std::optional<StopRequest> handed_;
};

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// starts afterwards, and starts the thread that takes them. Call it first
// in main, before any other thread exists.
void takeStopSignals();

// The process's stop place: from any thread, also the OPC UA receiving
// thread and the scheduler's workers once WaitForStop runs. Returns at once
// when the request was handed over or came too late; during the start-up it
// ends the process on the calling thread (from the receiving thread the
// session's close then waits out its 800 ms, as no answer can be received).
void requestStop(StopRequest stop);

// Ends the start-up: waits for the first stop (SIGINT or a request) and
// returns it; the caller ends the process with EndProcess.
StopRequest waitForStop();

// Writes the request's lines and ends the process with its status, after
// the exit work.
[[noreturn]] void endProcess(const StopRequest& stop);

}  // namespace velmora
