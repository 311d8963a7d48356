// The start-up discovery run and the reachability check of the configured nodes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "configs/service_config.h"
#include "data/opcua/node_access.h"
#include "utils/error.h"

namespace velmora::discovery {

// Discovers the bindings, logs them, updates `config` (resolved endpoint node
// IDs, status bindings, command subscriptions) and rewrites the bindings file
// from it. Fails only when the discovery itself fails.
Error discoverAndUpdateConfig(NodeAccess& opcua, ServiceConfig& config, const std::string& rootNodeID, int maxDepth);

// Reads every node `config` binds once, one request each. A node is reachable
// when the read succeeds with a Good status, with or without a value. True
// when all are reachable; the unreachable node IDs in the order they were
// read otherwise.
std::pair<bool, std::vector<std::string>> checkNodeIdsReachable(NodeAccess& opcua, const ServiceConfig& config);

}  // namespace velmora::discovery
