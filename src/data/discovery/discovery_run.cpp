#include "data/discovery/discovery_run.h"

#include "configs/service_config_schema.h"
#include "data/discovery/binding_discovery.h"
#include "data/discovery/bindings_report.h"
#include "data/discovery/bindings_rewrite.h"
#include "utils/logger/log.h"

namespace velmora::discovery {
namespace {

void applyToConfig(const DiscoveredBindings& found, ServiceConfig& config) {
  if (const auto& set = found.PublishingStatus) {
    config.PublishingStatusConfig.Bindings = statusBindingsOf(*set);
    Log().Infof("Updated publishingStatus config");
  }
  if (!found.SubscribingStatus.empty()) {
    config.SubscribeStatusConfig = subscriptionsOf(found.SubscribingStatus);
    Log().Infof("Updated subscribingStatus config");
  }
}

// One read of the node's value, its own request. A Good result is reachable
// also without a value: a variable the controller has not filled yet.
bool reachable(NodeAccess& opcua, const std::string& id) {
  auto values = opcua.ReadValues({id});
  return values.ok() && !values->empty() && values->front().status.isGood();
}

}  // namespace

Error DiscoverAndUpdateConfig(NodeAccess& opcua, ServiceConfig& config, const std::string& rootNodeID, int maxDepth) {
  auto found = DiscoverBindings(opcua, config.PublishValueBindings, rootNodeID, maxDepth);
  if (!found) return found.error();

  PrintDiscoveredBindings(*found);
  applyToConfig(*found, config);

  Log().Infof("\n=== Generated YAML Configuration ===");
  std::string snippet = GenerateYAMLConfig(*found);
  Log().Infof("%s", snippet.c_str());
  Log().Infof("====================================");

  if (auto err = WriteBindingsToYAML(*found, config)) {
    Log().Warnf("Failed to write bindings to YAML file: %s", err.message().c_str());
  } else {
    Log().Infof("✓ Bindings written to %s", bindingsFilePath().c_str());
  }
  return Error();
}

std::pair<bool, std::vector<std::string>> CheckNodeIDsReachable(NodeAccess& opcua, const ServiceConfig& config) {
  Log().Infof("Checking if all configured NodeIDs are reachable...");
  // Handshake nodes first (status, then commands), then the groups' value nodes.
  std::vector<std::string> ids, valueIDs;
  configs::forEachNodeID(config, [&](const std::string& id, configs::NodeRole role) {
    if (role == configs::NodeRole::Handshake) ids.push_back(id);
    if (role == configs::NodeRole::Value && !id.empty() && id != kPlaceholderNodeID) valueIDs.push_back(id);
  });
  ids.insert(ids.end(), valueIDs.begin(), valueIDs.end());

  std::vector<std::string> unreachable;
  for (const auto& id : ids) {
    if (id.empty()) continue;
    if (!reachable(opcua, id)) {
      Log().Warnf("  ✗ NodeID not reachable: %s", id.c_str());
      unreachable.push_back(id);
    }
  }
  if (!unreachable.empty()) {
    Log().Warnf("✗ %zu NodeID(s) not reachable - Discovery required", unreachable.size());
    return {false, unreachable};
  }
  Log().Infof("✓ All configured NodeIDs are reachable");
  return {true, {}};
}

}  // namespace velmora::discovery
