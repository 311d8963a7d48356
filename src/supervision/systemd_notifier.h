// systemd's notification protocol through libsystemd: what the environment
// the service manager started us in asks for, and the notification socket.
#pragma once

#include <chrono>
#include <optional>

#include "supervision/notifier.h"

namespace velmora::supervision {

struct ServiceManagerEnvironment {
  // NOTIFY_SOCKET names the socket the service manager listens on
  // (Type=notify); without it the gateway tells nobody anything.
  bool notify = false;
  // WATCHDOG_USEC, when meant for this process (WATCHDOG_PID is this process
  // or unset): the service manager expects "WATCHDOG=1" within this interval.
  std::optional<std::chrono::microseconds> watchdogInterval;
};

ServiceManagerEnvironment readServiceManagerEnvironment();

// Sends to the socket named by NOTIFY_SOCKET (sd_notify).
class SystemdNotifier : public Notifier {
 public:
  void notify(const std::string& state) override;
};

}  // namespace velmora::supervision
