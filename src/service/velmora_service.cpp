/*
 * Puts the three activities onto one scheduler and one set of shared handles. Value groups become
 * asynchronous timers that hold no worker while a read is outstanding, whereas a status cycle
 * keeps its worker until the whole exchange ends. Commands take another path: a posted job
 * subscribes the topics, and the handlers then push decoded messages to a shared queue. The
 * closures own or share their configuration, so none depends on the caller's arguments staying
 * alive.
 */
#include "service/velmora_service.h"

#include <chrono>

#include "metrics/metrics.h"
#include "service/command_handling.h"
#include "service/status_export.h"
#include "service/value_export.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

// Longer intervals would overflow the timers' clock arithmetic.
constexpr int64_t kMaxIntervalSeconds = 100LL * 365 * 24 * 3600;

// The lower bound keeps the scheduler's rule that a period is positive. The upper one is
// 3,153,600,000 seconds, about 3.15e18 in nanoseconds, which still fits in an int64_t (about
// 9.22e18).
bool validInterval(int64_t seconds) { return seconds >= 1 && seconds <= kMaxIntervalSeconds; }

}  // namespace

// handles_ is declared before scheduler_, so it copies the clock before the scheduler's
// initializer moves it away; swapping the two members would leave handles_ with a null clock.
VelmoraService::VelmoraService(std::shared_ptr<NodeAccess> opcuaClient, std::shared_ptr<Publisher> mqttClient,
                               std::shared_ptr<Clock> clock, size_t workers)
    : handles_{std::move(opcuaClient), std::move(mqttClient), clock},
      scheduler_(std::make_unique<Scheduler>(std::move(clock), workers)) {
  // The reads of the groups due together leave in one write.
  if (handles_.nodes) scheduler_->setPassScope([nodes = handles_.nodes] { return nodes->sendTogether(); });
}

VelmoraService::~VelmoraService() {
  // Dropping commands_ alone might not end the queue, since subscribed handlers share it. After
  // this body the members go in reverse order, so the scheduler waits for its cycles while
  // handles_ still exists.
  if (commands_) commands_->stop();
}

std::function<void(std::function<void()>)> VelmoraService::postToWorkers() const {
  Scheduler* scheduler = scheduler_.get();  // outlives the cycles: its destructor waits for them
  return [scheduler](std::function<void()> job) { scheduler->post(std::move(job)); };
}

void VelmoraService::exportValues(std::vector<PublishValueConfigs> groups) {
  size_t started = 0;
  for (auto& config : groups) {
    if (!validInterval(config.interval)) {
      log().errorf("Publishing group for topic %s not started: interval_s is %lld, it must be between 1 and %lld",
                   config.topic.c_str(), static_cast<long long>(config.interval),
                   static_cast<long long>(kMaxIntervalSeconds));
      continue;
    }
    const std::chrono::seconds interval(config.interval);
    auto group = std::make_shared<const ValueGroup>(std::move(config));
    // Passing `finished` on keeps the timer busy until the read's outcome has been handled, so two
    // cycles of one group never overlap.
    scheduler_->everyAsync(interval, [handles = handles_, group, post = postToWorkers()](Scheduler::Finished finished) {
      startValueCycle(handles, group, std::move(finished), post);
    });
    ++started;
  }
  metrics::setValueGroups(started);
}

void VelmoraService::exportStatus(const PublishingStatusConfig& config, const SystemMapping& mapping) {
  if (!validInterval(config.interval)) {
    log().infof("Status export not started: interval_s is %lld, it must be between 1 and %lld",
                static_cast<long long>(config.interval), static_cast<long long>(kMaxIntervalSeconds));
    return;
  }
  // Copied because the timer outlives the call: startActivities passes references into a config
  // that is destroyed when it returns.
  auto status = std::make_shared<const PublishingStatusConfig>(config);
  auto systems = std::make_shared<const SystemMapping>(mapping);
  scheduler_->every(std::chrono::seconds(config.interval),
                    [handles = handles_, status, systems] { runStatusCycle(handles, *status, *systems); });
}

void VelmoraService::listenCommand(const std::vector<SubscribeStatusConfig>& subscriptions,
                                   const SystemMapping& mapping) {
  auto systems = std::make_shared<const SystemMapping>(mapping);
  // A repeated call reuses the queue, so handlers from both calls feed the same one.
  if (!commands_) commands_ = std::make_shared<CommandQueue>(handles_.nodes, handles_.clock);
  // The handlers live inside the MQTT client; they hold no handle to it, so
  // that the client and its handlers do not keep each other alive.
  scheduler_->post([publisher = handles_.publisher, queue = commands_, clock = handles_.clock, subscriptions, systems] {
    for (const auto& subscription : subscriptions) {
      auto handler = [queue, clock, nodes = subscription.bindings, systems](const std::string& topic,
                                                                            const std::string& payload) {
        const Clock::TimePoint received = clock->now();
        queue->push(decodeCommandMessage(nodes, *systems, topic, payload, received));
      };
      // A failed subscription is only logged, and the loop goes on to the remaining topics.
      if (Error error = publisher->subscribe(subscription.topic, std::move(handler))) {
        log().errorf("Error subscribing to topic %s: %s", subscription.topic.c_str(), error.message().c_str());
      }
    }
  });
}

void startActivities(VelmoraService& service, ServiceConfig config) {
  service.exportValues(std::move(config.publishValueBindings));
  service.exportStatus(config.publishingStatusConfig, config.systemMapping);
  service.listenCommand(config.subscribeStatusConfig, config.systemMapping);
}

}  // namespace velmora
