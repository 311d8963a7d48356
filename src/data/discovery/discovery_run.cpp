/*
 * Carries discovery results into the configuration, the log and the bindings file, and separately
 * checks whether the configured nodes answer a read. In an update, discoverBindings has already
 * overwritten the endpoint IDs in the configuration before the handshake bindings are applied and
 * the file is written. The check only reports and changes nothing.
 */
#include "data/discovery/discovery_run.h"

#include "configs/service_config_schema.h"
#include "data/discovery/binding_discovery.h"
#include "data/discovery/bindings_report.h"
#include "data/discovery/bindings_rewrite.h"
#include "utils/logger/log.h"

namespace velmora::discovery {
namespace {

// Replaces only what was found; a missing set keeps the configured bindings.
void applyToConfig(const DiscoveredBindings& found, ServiceConfig& config) {
  if (const auto& set = found.publishingStatus) {
    config.publishingStatusConfig.bindings = statusBindingsOf(*set);
    log().infof("Updated publishingStatus config");
  }
  if (!found.subscribingStatus.empty()) {
    config.subscribeStatusConfig = subscriptionsOf(found.subscribingStatus);
    log().infof("Updated subscribingStatus config");
  }
}

// One read of the node's value, its own request. A Good result is reachable
// also without a value: a variable the controller has not filled yet.
bool reachable(NodeAccess& opcua, const std::string& id) {
  auto values = opcua.readValues({id});
  // The emptiness test must precede front(); a successful read that returns no entry counts as
  // unreachable.
  return values.ok() && !values->empty() && values->front().status.isGood();
}

}  // namespace

Error discoverAndUpdateConfig(NodeAccess& opcua, ServiceConfig& config, const std::string& rootNodeID, int maxDepth) {
  auto found = discoverBindings(opcua, config.publishValueBindings, rootNodeID, maxDepth);
  if (!found) return found.error();

  printDiscoveredBindings(*found);
  applyToConfig(*found, config);

  log().infof("\n=== Generated YAML Configuration ===");
  std::string snippet = generateYamlConfig(*found);
  log().infof("%s", snippet.c_str());
  log().infof("====================================");

  // The configuration is already updated here, so a failed write is only logged and the caller
  // still gets success.
  if (auto err = writeBindingsToYaml(*found, config)) {
    log().warnf("Failed to write bindings to YAML file: %s", err.message().c_str());
  } else {
    log().infof("✓ Bindings written to %s", bindingsFilePath().c_str());
  }
  return Error();
}

std::pair<bool, std::vector<std::string>> checkNodeIdsReachable(NodeAccess& opcua, const ServiceConfig& config) {
  log().infof("Checking if all configured NodeIDs are reachable...");
  // Handshake nodes first (status, then commands), then the groups' value nodes.
  std::vector<std::string> ids, valueIDs;
  configs::forEachNodeID(config, [&](const std::string& id, configs::NodeRole role) {
    // Value IDs are held apart and appended afterwards, which puts the handshake nodes first
    // whatever order the visitor uses. The placeholder is filtered for value nodes only.
    if (role == configs::NodeRole::Handshake) ids.push_back(id);
    if (role == configs::NodeRole::Value && !id.empty() && id != kPlaceholderNodeID) valueIDs.push_back(id);
  });
  ids.insert(ids.end(), valueIDs.begin(), valueIDs.end());

  std::vector<std::string> unreachable;
  for (const auto& id : ids) {
    // Drops unset handshake IDs, which are neither read nor reported. With nothing left to read,
    // the result is true.
    if (id.empty()) continue;
    if (!reachable(opcua, id)) {
      log().warnf("  ✗ NodeID not reachable: %s", id.c_str());
      unreachable.push_back(id);
    }
  }
  if (!unreachable.empty()) {
    log().warnf("✗ %zu NodeID(s) not reachable - Discovery required", unreachable.size());
    return {false, unreachable};
  }
  log().infof("✓ All configured NodeIDs are reachable");
  return {true, {}};
}

}  // namespace velmora::discovery
