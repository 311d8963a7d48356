// The gateway's entry point: the start-up order, nothing else. Every error a
// start-up step returns ends the process here, with its line and status; once
// running, the process ends only at the stop place (utils/stop_signals.h),
// which the last line waits on.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <utility>

#include "broker/mqtt_client.h"
#include "configs/config_logger.h"
#include "configs/config_paths.h"
#include "configs/configs.h"
#include "configs/global_config.h"
#include "configs/service_config.h"
#include "configs/service_file.h"
#include "data/discovery/discovery_run.h"
#include "data/opcua/opcua_client.h"
#include "metrics/metrics.h"
#include "service/publish_batching.h"
#include "service/velmora_service.h"
#include "supervision/supervision.h"
#include "utils/logger/log.h"
#include "utils/logger/logger_setup.h"
#include "utils/process_exit.h"
#include "utils/stop_signals.h"

using namespace velmora;

namespace {

// Runs discovery (when enabled with autoUpdate), which updates `bindings`,
// and the reachability check; ends the process with status 1 when configured
// nodes cannot be read.
void discoverAndCheckBindings(NodeAccess& opcua, ServiceConfig& bindings) {
  const DiscoveryConfig& discovery = bindings.discovery;
  log().infof("Starting auto-discovery...");
  if (discovery.autoUpdate) {
    if (Error err = discovery::discoverAndUpdateConfig(opcua, bindings, discovery.rootNodeId,
                                                       static_cast<int>(discovery.maxDepth))) {
      log().errorf("Failed to discover and update config: %s", err.message().c_str());
    } else {
      log().infof("Node discovery completed successfully");
    }
  }
  auto [reachable, unreachable] = discovery::checkNodeIdsReachable(opcua, bindings);
  if (!reachable) {
    std::string list;
    for (const auto& id : unreachable) list += (list.empty() ? "" : " ") + id;
    log().errorf("NodeIDs not reachable after discovery: [%s]", list.c_str());
    log().errorf("Exiting due to unreachable NodeIDs");
    exitProcess(1);
  }
}

// The process's OPC UA session: the secured settings' errors end the start at
// fatal level (status 1), a failed connect at panic level (status 2). A lost
// keep-alive stops the process at fatal level.
std::shared_ptr<OpcuaClient> connectOpcua(const GlobalConfig& settings) {
  auto secured = securedSettingsFor(settings);
  if (!secured) log().fatalf("%s", secured.error().message().c_str());
  OpcuaClientOptions options;
  options.onKeepAliveLost = [](const Error& lost) { requestStop(StopRequest::fatal(lost.message())); };
  auto opcua = connectOpcuaClient(settings, *secured, options);
  if (!opcua) {
    // A stop that came meanwhile closed the client: the process is ending
    // by that stop, not by a connect error.
    if (processExiting()) exitProcess(2);
    log().panicf("%s", opcua.error().message().c_str());
  }
  return std::move(*opcua);
}

}  // namespace

int main() {
  // SIGINT and SIGTERM are taken from here on by a thread of their own: a
  // stop during the start-up closes the OPC UA session and ends the process
  // by that signal; once running, SIGINT is taken by the wait at the end.
  takeStopSignals();

  const configs::GlobalConfigSetup global = setupProcessGlobalConfig();
  if (global.decodeError) configs::log().fatalf("%s", global.decodeError.message().c_str());
  if (global.watchError) {
    configs::log().errorf("%s", global.watchError.message().c_str());
    exitProcess(1);
  }
  if (!setupProcessServiceConfig()) exitProcess(1);  // the loader has said why
  // From here on every step is handed the configuration it needs; only the
  // discovery run changes the bindings, before the activities start.
  const GlobalConfig& settings = globalConfigInstance;
  ServiceConfig& bindings = *serviceConfigInstance;
  if (Error failed = setupProcessLogger({settings.debugMode, settings.sentryOrganisation})) {
    logger::stdLog().println(failed.message());
    exitProcess(1);
  }
  // Under systemd: "STOPPING=1" at every exit on purpose; off without NOTIFY_SOCKET.
  auto serviceManager = supervision::Supervision::fromEnvironment();

  log().infof("Starting Velmora Feeding Interface");
  metrics::startMetrics(settings.metricsListen);

  std::shared_ptr<OpcuaClient> opcua = connectOpcua(settings);

  auto mqtt = newMqttClient(settings, getConfigPath());
  if (!mqtt) {
    std::fprintf(stderr, "%s\n", mqtt.error().message().c_str());
    exitProcess(2);
  }

  // The messages published on the OPC UA receiving thread in one round
  // leave in one write (no stack client in test mode).
  if (opcua->client()) opcua->client()->observeReceiveRounds(std::make_shared<PublishBatching>(*mqtt));

  if (bindings.discovery.enabled && !settings.testMode) {
    discoverAndCheckBindings(*opcua, bindings);
  }

  VelmoraService service(opcua, *mqtt);
  // The bindings move into the activities: nothing reads them after this.
  startActivities(service, std::move(*serviceConfigInstance));
  serviceConfigInstance.reset();
  serviceManager.ready(supervision::gatewayHeartbeats(service, *opcua));
  // The start-up's passing memory (the parse of a large bindings file above
  // all) goes back to the system rather than staying in the process's heap.
  malloc_trim(0);

  // SIGINT, a lost keep-alive, an unreachable node, a changed settings file.
  endProcess(waitForStop());
}
