// The gateway service: the one OPC UA session and the one broker connection,
// and the three activities that run on them for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "broker/publisher.h"
#include "configs/service_config.h"
#include "data/opcua/node_access.h"
#include "service/activity.h"
#include "service/clock.h"
#include "service/command_queue.h"
#include "service/scheduler.h"

namespace velmora {

class VelmoraService {
 public:
  // `opcuaClient` and `mqttClient` are the process's OpcuaClient and
  // MqttClient; neither is closed here. The periodic cycles run on one timer
  // thread and `workers` worker threads, whatever the number of groups.
  VelmoraService(std::shared_ptr<NodeAccess> opcuaClient, std::shared_ptr<Publisher> mqttClient,
                 std::shared_ptr<Clock> clock = newSystemClock(), size_t workers = Scheduler::kDefaultWorkers);
  // Stops the timers and waits for cycles under way. The process normally
  // ends through ExitProcess instead, which does not wait for them.
  ~VelmoraService();
  VelmoraService(const VelmoraService&) = delete;
  VelmoraService& operator=(const VelmoraService&) = delete;

  // Starts one timer per publishing group (interval_s of 1 or more) and
  // returns at once. Each reads its group one interval after the start and
  // then every interval. The timers keep the groups: handed over with
  // std::move, they are not copied.
  void exportValues(std::vector<PublishValueConfigs> groups);
  // Starts the status export's timer (interval_s of 1 or more) and returns.
  void exportStatus(const PublishingStatusConfig& config, const SystemMapping& mapping);
  // Subscribes each command topic, in list order, on a worker and returns at
  // once. The handlers decode each message on the MQTT client's delivery
  // thread and queue its commands; one thread carries them out (CommandQueue).
  void listenCommand(const std::vector<SubscribeStatusConfig>& subscriptions, const SystemMapping& mapping);

  const std::shared_ptr<NodeAccess>& opcuaClient() const { return handles_.nodes; }
  const std::shared_ptr<Publisher>& mqttClient() const { return handles_.publisher; }
  // The heartbeat of the timer thread that drives the periodic cycles.
  uint64_t timerHeartbeat() const { return scheduler_->timerHeartbeat(); }

 private:
  // Runs a job on one of the scheduler's workers.
  std::function<void(std::function<void()>)> postToWorkers() const;

  ActivityHandles handles_;
  std::unique_ptr<Scheduler> scheduler_;
  // Shared with the handlers, which live in the MQTT client; stopped by the
  // destructor.
  std::shared_ptr<CommandQueue> commands_;
};

// Starts value export, status export and command handling, in this order,
// with the bindings as they stand after start-up. Returns at once. The
// publishing groups are moved into their timers (a copy of each endpoint per
// group would double the largest part of the bindings).
void startActivities(VelmoraService& service, ServiceConfig config);

}  // namespace velmora
