// Where the gateway's state messages for the service manager go ("READY=1",
// "WATCHDOG=1", "STOPPING=1"): the notification socket under systemd, a
// recording fake in tests.
#pragma once

#include <string>

namespace velmora::supervision {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Sends one message of newline-separated assignments; failures are ignored
  // (the service manager is not there to be told).
  virtual void notify(const std::string& state) = 0;
};

}  // namespace velmora::supervision
