// A working thread's heartbeat as the watchdog reads it: a count that the
// thread moves each time round its loop, and whether the thread exists now.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::supervision {

struct Beat {
  // False while the thread does not exist (a lost OPC UA channel being
  // re-connected): there is nothing to watch then.
  bool running = true;
  // Grows each time the thread goes round its loop. The thread goes round at
  // least once a second while it runs, also when it has nothing to do; a
  // count that stands still means the thread is held up.
  uint64_t count = 0;
};

struct Heartbeat {
  std::string thread;          // named in the log line when it stalls
  std::function<Beat()> read;  // must never block
};

}  // namespace velmora::supervision
