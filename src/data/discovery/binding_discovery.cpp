/*
 * Picks nodes out of the server's tree by browse name and collects their node IDs.
 * discoverBindings drives the walk: it browses the root, then ApiFeeding, then the marker nodes,
 * and last resolves the configured endpoint paths from the root down. One BrowseBudget goes by
 * reference through all these calls, so what an early browse spends is missing from the later
 * ones. The handshake matchers work on child lists that were already fetched and browse nothing
 * themselves. After the first two browses, only an overdrawn budget ends the run; a marker or path
 * that fails otherwise is logged and passed over.
 */
#include "data/discovery/binding_discovery.h"

#include "utils/clip_text.h"
#include "utils/logger/log.h"

namespace velmora::discovery {
namespace {

// One level is enough for the root, because only the names and IDs of its children are used; those
// that matter are browsed again from their own ID.
constexpr int kRootDepth = 1;
// Two levels bring the GetApiData and SetApiData folders together with the variables inside them,
// which the matchers read from the folder's children without another browse.
constexpr int kFolderDepth = 2;

void logChildren(const NodeInfo& node, const char* indent) {
  for (const auto& child : node.children) {
    log().infof("%s- %s (ID: %s)", indent, clipText(child.browseName).c_str(), clipText(child.nodeId).c_str());
  }
}

// Examines one marker node below the root; nothing when it cannot be
// browsed, an error when its walk overdrew the budget.
Result<std::optional<TavixBindings>> examineMarkerNode(NodeAccess& opcua, const NodeInfo& marker,
                                                       BrowseBudget& budget) {
  log().infof("✓ Found Tavix node: %s (ID: %s)", clipText(marker.browseName).c_str(), clipText(marker.nodeId).c_str());
  auto browsed = opcua.browseNode(marker.nodeId, kFolderDepth, budget);
  if (!browsed) {
    // The budget is asked rather than the error: an overdrawn budget must fail the whole
    // discovery, while any other failure costs only this marker.
    if (budget.overdrawn()) {
      return Error("failed to browse " + marker.browseName + ": " + browsed.error().message(), browsed.error());
    }
    log().warnf("  Failed to browse %s: %s", marker.browseName.c_str(), browsed.error().message().c_str());
    // An empty optional in a successful Result lets the caller's loop go on to the next marker.
    return std::optional<TavixBindings>();
  }
  // Name and ID come from the root's child list, not from the second browse. Both handshakes start
  // empty and may stay so; the record is returned all the same.
  TavixBindings record{marker.browseName, marker.nodeId, std::nullopt, std::nullopt};
  for (const auto& child : browsed->children) {
    if (child.browseName == "GetApiData") {
      log().infof("  ✓ Found %s.GetApiData: %s", marker.browseName.c_str(), child.nodeId.c_str());
      logChildren(child, "      ");
      // Of two children with this name the later one decides, even when its match is incomplete:
      // the assignment then sets the field back to nothing.
      record.publishingStatus = discoverPublishingStatusBindings(child);
    } else if (child.browseName == "SetApiData") {
      log().infof("  ✓ Found %s.SetApiData: %s", marker.browseName.c_str(), child.nodeId.c_str());
      logChildren(child, "      ");
      record.subscribingStatus = discoverSubscribingStatusBindings(child);
    }
  }
  return std::optional<TavixBindings>(std::move(record));
}

// Resolves the path of every value endpoint and then overwrites their node
// IDs; an error, and no endpoint changed, when a walk overdrew the budget.
Error resolveEndpointPaths(NodeAccess& opcua, std::vector<PublishValueConfigs>& valueBindings,
                           const std::string& rootNodeID, BrowseBudget& budget) {
  log().infof("\nResolving paths in publishing config...");
  // A node ID that was found but not yet written. The pointer into a group stays valid because
  // valueBindings is not resized between the collecting loop and the writing loop.
  struct Resolution {
    EndpointList* endpoints;
    size_t index;
    std::string nodeId;
  };
  std::vector<Resolution> resolutions;
  for (auto& group : valueBindings) {
    for (size_t i = 0; i < group.endpoints.size(); ++i) {
      const std::string path(group.endpoints.path(i));
      // An endpoint without a path is not looked up and keeps the node ID it has.
      if (path.empty()) continue;
      log().infof("  Searching for path: %s", path.c_str());
      auto resolved = resolvePathToNodeId(opcua, rootNodeID, path, budget);
      if (!resolved) {
        if (budget.overdrawn()) {
          return Error("failed to resolve path " + path + ": " + resolved.error().message(), resolved.error());
        }
        log().warnf("    ✗ Failed to resolve path %s: %s", path.c_str(), resolved.error().message().c_str());
        continue;
      }
      log().infof("    ✓ Resolved %s -> %s", path.c_str(), resolved->c_str());
      resolutions.push_back(Resolution{&group.endpoints, i, std::move(*resolved)});
    }
  }
  // Writing starts only after the last walk, so the early return above cannot leave the endpoints
  // half updated. An endpoint whose path failed has no entry here and keeps its former node ID.
  for (const auto& resolution : resolutions) resolution.endpoints->setNodeId(resolution.index, resolution.nodeId);
  return Error();
}

}  // namespace

namespace {

// One handshake variable: the child's browse name, the label of its debug
// line, and the field that takes its node ID.
struct HandshakeChild {
  // Compared exactly and with regard to case, which keeps "system" and "systems" apart.
  const char* name;
  const char* label;
  // Points into the record the caller is building, which must outlive the matching call.
  std::string* field;
};

// Copies the node IDs of the named children (a later namesake wins); true when
// every field was filled, else a warning naming the node's path.
bool matchHandshakeChildren(const NodeInfo& node, std::initializer_list<HandshakeChild> children, const char* setName) {
  for (const auto& child : node.children) {
    for (const auto& wanted : children) {
      if (child.browseName != wanted.name) continue;
      *wanted.field = child.nodeId;
      log().debugf("Found %s: %s", wanted.label, child.nodeId.c_str());
    }
  }
  // Being empty is the only test, so a child that exists but has an empty node ID counts as
  // missing, and the fields must be empty on entry. The warning comes once, at the first gap.
  for (const auto& wanted : children) {
    if (wanted.field->empty()) {
      log().warnf("Not all %s bindings found in %s", setName, node.path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// The matcher fills the set through pointers to its fields, and the set is handed out only when
// all four are filled. A folder with requestStatus, state and system but no systems gives nothing,
// although three IDs were already copied.
std::optional<PublishingStatusBindings> discoverPublishingStatusBindings(const NodeInfo& node) {
  PublishingStatusBindings set;
  set.path = node.path;
  bool complete = matchHandshakeChildren(node,
                                         {{"requestStatus", "requestStatus", &set.requestStatusNodeId},
                                          {"state", "state (statusValue)", &set.statusValueNodeId},
                                          {"system", "system", &set.systemNodeId},
                                          {"systems", "systems (systemLength)", &set.systemLengthNodeId}},
                                         "publishingStatus");
  if (!complete) return std::nullopt;
  return set;
}

std::optional<SubscribingStatusBindings> discoverSubscribingStatusBindings(const NodeInfo& node) {
  SubscribingStatusBindings set;
  set.path = node.path;
  bool complete = matchHandshakeChildren(node,
                                         {{"requestStatus", "requestStatus", &set.requestStatusNodeId},
                                          {"command", "command", &set.commandNodeId},
                                          {"system", "system", &set.systemNodeId},
                                          {"systems", "systems (systemLength)", &set.systemLengthNodeId}},
                                         "subscribingStatus");
  if (!complete) return std::nullopt;
  return set;
}

// Only a failed root or ApiFeeding browse, a missing ApiFeeding or an overdrawn budget is an
// error. A missing GetApiData or SetApiData is just a warning, so a successful result can be
// empty.
Result<DiscoveredBindings> discoverBindings(NodeAccess& opcua, std::vector<PublishValueConfigs>& valueBindings,
                                            const std::string& rootNodeID, int /*maxDepth*/,
                                            const BrowseLimits& limits) {
  log().infof("Starting fast node discovery from root: %s", rootNodeID.c_str());
  DiscoveredBindings result;
  BrowseBudget budget(limits);
  log().infof("Browsing ServerInterfaces...");

  auto root = opcua.browseNode(rootNodeID, kRootDepth, budget);
  if (!root) return Error("failed to browse ServerInterfaces: " + root.error().message(), root.error());
  log().infof("✓ Found ServerInterfaces with %zu children", root->children.size());

  // Points into root->children, so root has to stay alive and unchanged while this is used. The
  // first match wins here, unlike in the lookup of the two folders below.
  const NodeInfo* apiFeeding = nullptr;
  for (const auto& child : root->children) {
    if (child.browseName == "ApiFeeding") {
      apiFeeding = &child;
      break;
    }
  }
  if (!apiFeeding) {
    log().warnf("ApiFeeding node not found. Available children:");
    logChildren(*root, "  ");
    return Error("ApiFeeding node not found under ServerInterfaces");
  }

  log().infof("✓ Found ApiFeeding: %s", apiFeeding->nodeId.c_str());
  log().infof("Browsing ApiFeeding children...");
  auto feeding = opcua.browseNode(apiFeeding->nodeId, kFolderDepth, budget);
  if (!feeding) return Error("failed to browse ApiFeeding: " + feeding.error().message(), feeding.error());
  log().infof("✓ ApiFeeding has %zu children", feeding->children.size());

  // A later namesake replaces an earlier one.
  const NodeInfo* getApiData = nullptr;
  const NodeInfo* setApiData = nullptr;
  for (const auto& child : feeding->children) {
    if (child.browseName == "GetApiData") getApiData = &child;
    if (child.browseName == "SetApiData") setApiData = &child;
  }

  if (getApiData) {
    log().infof("✓ Found GetApiData: %s", getApiData->nodeId.c_str());
    log().infof("  Children of GetApiData:");
    logChildren(*getApiData, "    ");
    // When a variable is missing, the matcher has already logged the warning and the field simply
    // stays empty.
    if (auto set = discoverPublishingStatusBindings(*getApiData)) {
      result.publishingStatus = std::move(set);
      log().infof("✓ Discovered publishingStatus bindings");
    }
  } else {
    log().warnf("✗ GetApiData node not found");
  }

  if (setApiData) {
    log().infof("✓ Found SetApiData: %s", setApiData->nodeId.c_str());
    log().infof("  Children of SetApiData:");
    logChildren(*setApiData, "    ");
    if (auto set = discoverSubscribingStatusBindings(*setApiData)) {
      result.subscribingStatus.push_back(std::move(*set));
      log().infof("✓ Discovered subscribingStatus bindings");
    }
  } else {
    log().warnf("✗ SetApiData node not found");
  }

  log().infof("\nSearching for Tavix nodes...");
  // Reuses the child list of the first browse. The test is a substring match, so a name like
  // "LineTavix2" counts too.
  for (const auto& child : root->children) {
    if (child.browseName.find("Tavix") == std::string::npos) continue;
    auto record = examineMarkerNode(opcua, child, budget);
    if (!record) return record.error();
    // The first * gives the optional inside the Result, which is empty for a marker that could not
    // be browsed; the second gives the record itself.
    if (*record) result.tavixNodes.push_back(std::move(**record));
  }
  if (!result.tavixNodes.empty()) log().infof("✓ Discovered %zu Tavix nodes", result.tavixNodes.size());

  // Comes last because it is the one step that writes to the caller's endpoints: every earlier
  // error returns with them untouched.
  if (Error overdrawn = resolveEndpointPaths(opcua, valueBindings, rootNodeID, budget)) return overdrawn;
  return result;
}

// The ID found in one round is the node browsed in the next. For "A.B" the first round has dot = 1
// and looks for "A" below the root; the second starts at 2, finds no dot and looks for "B" below
// A. Nothing is remembered between calls, so paths with a common prefix walk it again.
Result<std::string> resolvePathToNodeId(NodeAccess& opcua, const std::string& rootNodeID, const std::string& path,
                                        BrowseBudget& budget) {
  std::string current = rootNodeID;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string segment = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    auto node = opcua.browseNode(current, 1, budget);
    if (!node) return Error("failed to browse " + current + ": " + node.error().message(), node.error());
    const NodeInfo* next = nullptr;
    for (const auto& child : node->children) {
      if (child.browseName == segment) {
        next = &child;
        break;
      }
    }
    if (!next) return Error("node '" + segment + "' not found under " + current);
    log().debugf("    Found %s -> %s", segment.c_str(), next->nodeId.c_str());
    // The ID is copied because next points into node, which is destroyed at the end of this round.
    current = next->nodeId;
    // A trailing dot does not end the loop early: "A." runs a second round that looks for an empty
    // name.
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return current;
}

}  // namespace velmora::discovery
