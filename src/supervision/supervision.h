// The gateway under a service manager (systemd, Type=notify): it says when
// the start-up is over ("READY=1") and when it stops ("STOPPING=1"), and,
// when the service manager keeps a watchdog, pets it only while its working
// threads make progress (watchdog.h). Without NOTIFY_SOCKET in the
// environment all of this is off: nothing is sent, no thread is started and
// nothing is logged.
#pragma once

#include <memory>
#include <vector>

#include "data/opcua/opcua_client.h"
#include "service/velmora_service.h"
#include "supervision/heartbeat.h"
#include "supervision/notifier.h"
#include "supervision/systemd_notifier.h"
#include "supervision/watchdog.h"

namespace velmora::supervision {

class Supervision {
 public:
  // From the process's environment, over the notification socket. Call it
  // before anything else registers exit work, so that "STOPPING=1" leaves
  // first when the process ends on purpose.
  static Supervision fromEnvironment();
  // On when `env.notify`; then sends to `notifier` and registers
  // "STOPPING=1" as exit work (process_exit.h).
  Supervision(const ServiceManagerEnvironment& env, std::shared_ptr<Notifier> notifier);

  // The start-up is over and the activities run: sends "READY=1" and, when
  // the service manager keeps a watchdog, starts petting it while the
  // running threads among `heartbeats` make progress.
  void ready(std::vector<Heartbeat> heartbeats);

  bool on() const { return notifier_ != nullptr; }
  bool watching() const { return watchdog_ != nullptr; }

 private:
  std::shared_ptr<Notifier> notifier_;  // nullptr: off
  std::optional<std::chrono::microseconds> watchdogInterval_;
  std::unique_ptr<Watchdog> watchdog_;
};

// The gateway's working threads: the scheduler's timer thread, and the OPC UA
// client's receiving thread where there is a session (not in test mode).
std::vector<Heartbeat> gatewayHeartbeats(const VelmoraService& service, const OpcuaClient& opcua);

}  // namespace velmora::supervision
