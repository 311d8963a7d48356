// Binding discovery: finds the handshake nodes below ApiFeeding and the marker
// nodes of the root, and resolves the configured endpoint paths.
#pragma once

#include <optional>
#include <string>

#include "configs/service_config.h"
#include "data/discovery/discovered_bindings.h"
#include "data/opcua/node_access.h"
#include "utils/error.h"

namespace velmora::discovery {

// Walks the root (depth 1), ApiFeeding and every marker node (depth 2), then
// resolves the path of every endpoint of `valueBindings` and overwrites its
// node ID there. `maxDepth` has no effect on the walk.
// All walks share one budget of `limits`: passing one of its bounds, wherever
// in the walk, fails the discovery and leaves every endpoint as it was.
Result<DiscoveredBindings> discoverBindings(NodeAccess& opcua, std::vector<PublishValueConfigs>& valueBindings,
                                            const std::string& rootNodeID, int maxDepth,
                                            const BrowseLimits& limits = {});

// Follows the dot-separated browse names of `path` from `rootNodeID`, one
// depth-1 browse per segment (empty segments are kept), within `budget`.
Result<std::string> resolvePathToNodeId(NodeAccess& opcua, const std::string& rootNodeID, const std::string& path,
                                        BrowseBudget& budget);

// The handshake matchers: the four node IDs taken from the node's children by
// exact browse name, or nothing (with a warning) when one is missing.
std::optional<PublishingStatusBindings> discoverPublishingStatusBindings(const NodeInfo& node);
std::optional<SubscribingStatusBindings> discoverSubscribingStatusBindings(const NodeInfo& node);

}  // namespace velmora::discovery
