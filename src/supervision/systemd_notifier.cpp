/*
 * Reads what the service manager expects from the environment and passes state messages on to
 * libsystemd.
 */
#include "supervision/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace velmora::supervision {

ServiceManagerEnvironment readServiceManagerEnvironment() {
  ServiceManagerEnvironment env;
  const char* socket = std::getenv("NOTIFY_SOCKET");
  env.notify = socket != nullptr && *socket != '\0';
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) env.watchdogInterval = std::chrono::microseconds(usec);
  return env;
}

// The 0 keeps NOTIFY_SOCKET in the environment, where the next message needs it.
void SystemdNotifier::notify(const std::string& state) { sd_notify(0, state.c_str()); }

}  // namespace velmora::supervision
