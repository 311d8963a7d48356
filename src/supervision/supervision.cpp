/*
 * Turns the service manager's environment into a notifier that is kept only when wanted, and whose
 * presence switches everything else. The constructor comes first, at start-up; ready() follows
 * once the threads exist, and hands their heartbeats to the watchdog.
 */
#include "supervision/supervision.h"

#include "utils/process_exit.h"

namespace velmora::supervision {

Supervision Supervision::fromEnvironment() {
  return Supervision(readServiceManagerEnvironment(), std::make_shared<SystemdNotifier>());
}

Supervision::Supervision(const ServiceManagerEnvironment& env, std::shared_ptr<Notifier> notifier) {
  if (!env.notify) return;
  notifier_ = std::move(notifier);
  watchdogInterval_ = env.watchdogInterval;
  // The lambda holds its own share of the notifier and not `this`, since a Supervision may be
  // moved or gone by then.
  onProcessExit([notifier = notifier_] { notifier->notify("STOPPING=1"); });
}

void Supervision::ready(std::vector<Heartbeat> heartbeats) {
  if (!notifier_) return;
  notifier_->notify("READY=1\nSTATUS=Running");
  // A second call sends the state again but keeps the first watchdog with its heartbeats.
  if (watchdogInterval_ && !watchdog_) {
    watchdog_ = std::make_unique<Watchdog>(notifier_, timingFor(*watchdogInterval_), std::move(heartbeats));
  }
}

std::vector<Heartbeat> gatewayHeartbeats(const VelmoraService& service, const OpcuaClient& opcua) {
  // The service and the client live until the process ends.
  std::vector<Heartbeat> heartbeats{{"scheduler's timer thread", [&service] {
                                       return Beat{true, service.timerHeartbeat()};
                                     }}};
  if (auto client = opcua.client()) {
    heartbeats.push_back({"OPC UA receiving thread", [client] {
                            const auto beat = client->receiverHeartbeat();
                            return Beat{beat.receiving, beat.beats};
                          }});
  }
  return heartbeats;
}

}  // namespace velmora::supervision
