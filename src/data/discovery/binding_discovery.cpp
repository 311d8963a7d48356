#include "data/discovery/binding_discovery.h"

#include "utils/clip_text.h"
#include "utils/logger/log.h"

namespace velmora::discovery {
namespace {

constexpr int kRootDepth = 1;
constexpr int kFolderDepth = 2;

void logChildren(const NodeInfo& node, const char* indent) {
  for (const auto& child : node.Children) {
    Log().Infof("%s- %s (ID: %s)", indent, ClipText(child.BrowseName).c_str(), ClipText(child.NodeID).c_str());
  }
}

// Examines one marker node below the root; nothing when it cannot be
// browsed, an error when its walk overdrew the budget.
Result<std::optional<TavixBindings>> examineMarkerNode(NodeAccess& opcua, const NodeInfo& marker,
                                                       BrowseBudget& budget) {
  Log().Infof("✓ Found Tavix node: %s (ID: %s)", ClipText(marker.BrowseName).c_str(), ClipText(marker.NodeID).c_str());
  auto browsed = opcua.BrowseNode(marker.NodeID, kFolderDepth, budget);
  if (!browsed) {
    if (budget.Overdrawn()) {
      return Error("failed to browse " + marker.BrowseName + ": " + browsed.error().message(), browsed.error());
    }
    Log().Warnf("  Failed to browse %s: %s", marker.BrowseName.c_str(), browsed.error().message().c_str());
    return std::optional<TavixBindings>();
  }
  TavixBindings record{marker.BrowseName, marker.NodeID, std::nullopt, std::nullopt};
  for (const auto& child : browsed->Children) {
    if (child.BrowseName == "GetApiData") {
      Log().Infof("  ✓ Found %s.GetApiData: %s", marker.BrowseName.c_str(), child.NodeID.c_str());
      logChildren(child, "      ");
      record.PublishingStatus = discoverPublishingStatusBindings(child);
    } else if (child.BrowseName == "SetApiData") {
      Log().Infof("  ✓ Found %s.SetApiData: %s", marker.BrowseName.c_str(), child.NodeID.c_str());
      logChildren(child, "      ");
      record.SubscribingStatus = discoverSubscribingStatusBindings(child);
    }
  }
  return std::optional<TavixBindings>(std::move(record));
}

// Resolves the path of every value endpoint and then overwrites their node
// IDs; an error, and no endpoint changed, when a walk overdrew the budget.
Error resolveEndpointPaths(NodeAccess& opcua, std::vector<PublishValueConfigs>& valueBindings,
                           const std::string& rootNodeID, BrowseBudget& budget) {
  Log().Infof("\nResolving paths in publishing config...");
  std::vector<std::pair<OpcuaNode*, std::string>> resolutions;
  for (auto& group : valueBindings) {
    for (auto& endpoint : group.Endpoints) {
      if (endpoint.Path.empty()) continue;
      Log().Infof("  Searching for path: %s", endpoint.Path.c_str());
      auto resolved = ResolvePathToNodeID(opcua, rootNodeID, endpoint.Path, budget);
      if (!resolved) {
        if (budget.Overdrawn()) {
          return Error("failed to resolve path " + endpoint.Path + ": " + resolved.error().message(), resolved.error());
        }
        Log().Warnf("    ✗ Failed to resolve path %s: %s", endpoint.Path.c_str(),
                    resolved.error().message().c_str());
        continue;
      }
      Log().Infof("    ✓ Resolved %s -> %s", endpoint.Path.c_str(), resolved->c_str());
      resolutions.emplace_back(&endpoint, std::move(*resolved));
    }
  }
  for (auto& [endpoint, nodeId] : resolutions) endpoint->NodeID = std::move(nodeId);
  return Error();
}

}  // namespace

namespace {

// One handshake variable: the child's browse name, the label of its debug
// line, and the field that takes its node ID.
struct HandshakeChild {
  const char* name;
  const char* label;
  std::string* field;
};

// Copies the node IDs of the named children (a later namesake wins); true when
// every field was filled, else a warning naming the node's path.
bool matchHandshakeChildren(const NodeInfo& node, std::initializer_list<HandshakeChild> children,
                            const char* setName) {
  for (const auto& child : node.Children) {
    for (const auto& wanted : children) {
      if (child.BrowseName != wanted.name) continue;
      *wanted.field = child.NodeID;
      Log().Debugf("Found %s: %s", wanted.label, child.NodeID.c_str());
    }
  }
  for (const auto& wanted : children) {
    if (wanted.field->empty()) {
      Log().Warnf("Not all %s bindings found in %s", setName, node.Path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<PublishingStatusBindings> discoverPublishingStatusBindings(const NodeInfo& node) {
  PublishingStatusBindings set;
  set.Path = node.Path;
  bool complete = matchHandshakeChildren(node,
                                         {{"requestStatus", "requestStatus", &set.RequestStatusNodeID},
                                          {"state", "state (statusValue)", &set.StatusValueNodeID},
                                          {"system", "system", &set.SystemNodeID},
                                          {"systems", "systems (systemLength)", &set.SystemLengthNodeID}},
                                         "publishingStatus");
  if (!complete) return std::nullopt;
  return set;
}

std::optional<SubscribingStatusBindings> discoverSubscribingStatusBindings(const NodeInfo& node) {
  SubscribingStatusBindings set;
  set.Path = node.Path;
  bool complete = matchHandshakeChildren(node,
                                         {{"requestStatus", "requestStatus", &set.RequestStatusNodeID},
                                          {"command", "command", &set.CommandNodeID},
                                          {"system", "system", &set.SystemNodeID},
                                          {"systems", "systems (systemLength)", &set.SystemLengthNodeID}},
                                         "subscribingStatus");
  if (!complete) return std::nullopt;
  return set;
}

Result<DiscoveredBindings> DiscoverBindings(NodeAccess& opcua, std::vector<PublishValueConfigs>& valueBindings,
                                            const std::string& rootNodeID, int /*maxDepth*/,
                                            const BrowseLimits& limits) {
  Log().Infof("Starting fast node discovery from root: %s", rootNodeID.c_str());
  DiscoveredBindings result;
  BrowseBudget budget(limits);
  Log().Infof("Browsing ServerInterfaces...");

  auto root = opcua.BrowseNode(rootNodeID, kRootDepth, budget);
  if (!root) return Error("failed to browse ServerInterfaces: " + root.error().message(), root.error());
  Log().Infof("✓ Found ServerInterfaces with %zu children", root->Children.size());

  const NodeInfo* apiFeeding = nullptr;
  for (const auto& child : root->Children) {
    if (child.BrowseName == "ApiFeeding") {
      apiFeeding = &child;
      break;
    }
  }
  if (!apiFeeding) {
    Log().Warnf("ApiFeeding node not found. Available children:");
    logChildren(*root, "  ");
    return Error("ApiFeeding node not found under ServerInterfaces");
  }

  Log().Infof("✓ Found ApiFeeding: %s", apiFeeding->NodeID.c_str());
  Log().Infof("Browsing ApiFeeding children...");
  auto feeding = opcua.BrowseNode(apiFeeding->NodeID, kFolderDepth, budget);
  if (!feeding) return Error("failed to browse ApiFeeding: " + feeding.error().message(), feeding.error());
  Log().Infof("✓ ApiFeeding has %zu children", feeding->Children.size());

  // A later namesake replaces an earlier one.
  const NodeInfo* getApiData = nullptr;
  const NodeInfo* setApiData = nullptr;
  for (const auto& child : feeding->Children) {
    if (child.BrowseName == "GetApiData") getApiData = &child;
    if (child.BrowseName == "SetApiData") setApiData = &child;
  }

  if (getApiData) {
    Log().Infof("✓ Found GetApiData: %s", getApiData->NodeID.c_str());
    Log().Infof("  Children of GetApiData:");
    logChildren(*getApiData, "    ");
    if (auto set = discoverPublishingStatusBindings(*getApiData)) {
      result.PublishingStatus = std::move(set);
      Log().Infof("✓ Discovered publishingStatus bindings");
    }
  } else {
    Log().Warnf("✗ GetApiData node not found");
  }

  if (setApiData) {
    Log().Infof("✓ Found SetApiData: %s", setApiData->NodeID.c_str());
    Log().Infof("  Children of SetApiData:");
    logChildren(*setApiData, "    ");
    if (auto set = discoverSubscribingStatusBindings(*setApiData)) {
      result.SubscribingStatus.push_back(std::move(*set));
      Log().Infof("✓ Discovered subscribingStatus bindings");
    }
  } else {
    Log().Warnf("✗ SetApiData node not found");
  }

  Log().Infof("\nSearching for Tavix nodes...");
  for (const auto& child : root->Children) {
    if (child.BrowseName.find("Tavix") == std::string::npos) continue;
    auto record = examineMarkerNode(opcua, child, budget);
    if (!record) return record.error();
    if (*record) result.TavixNodes.push_back(std::move(**record));
  }
  if (!result.TavixNodes.empty()) Log().Infof("✓ Discovered %zu Tavix nodes", result.TavixNodes.size());

  if (Error overdrawn = resolveEndpointPaths(opcua, valueBindings, rootNodeID, budget)) return overdrawn;
  return result;
}

Result<std::string> ResolvePathToNodeID(NodeAccess& opcua, const std::string& rootNodeID, const std::string& path,
                                        BrowseBudget& budget) {
  std::string current = rootNodeID;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string segment = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    auto node = opcua.BrowseNode(current, 1, budget);
    if (!node) return Error("failed to browse " + current + ": " + node.error().message(), node.error());
    const NodeInfo* next = nullptr;
    for (const auto& child : node->Children) {
      if (child.BrowseName == segment) {
        next = &child;
        break;
      }
    }
    if (!next) return Error("node '" + segment + "' not found under " + current);
    Log().Debugf("    Found %s -> %s", segment.c_str(), next->NodeID.c_str());
    current = next->NodeID;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return current;
}

}  // namespace velmora::discovery
