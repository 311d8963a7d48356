// BrowseNode: a depth-first walk that follows Organizes references, and
// HasComponent references of nodes without Organizes ones, with one visited
// set per call so a node reachable by two routes is listed once. The walk
// stops, and the call fails, when it passes a bound of its budget.
#include <unordered_set>

#include "data/opcua/log_text.h"
#include "data/opcua/opcua_client.h"
#include "data/opcua/status_codes.h"
#include "utils/clip_text.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

// Numeric identifiers in namespace 0; collectReferences builds the reference type's node ID from
// the first two.
constexpr uint32_t kOrganizes = 35;
constexpr uint32_t kHasComponent = 47;
constexpr uint32_t kNodeClassObject = 1;

// Below level 3 a node is logged only if it bears one of these three names: at depth 4
// "ApiFeeding" is logged and "Pump" is not.
bool loggedAtInfo(int depth, const std::string& name) {
  return depth <= 3 || name == "ApiFeeding" || name == "GetApiData" || name == "SetApiData";
}

void logFound(const NodeInfo& n) {
  // Names and IDs are the server's.
  log().infof("Found node: %s (Path: %s, ID: %s, Class: %s)", clipText(n.browseName).c_str(), clipText(n.path).c_str(),
              clipText(n.nodeId).c_str(), nodeClassName(n.nodeClass).c_str());
}

}  // namespace

// State that one browseNode call passes down its whole recursion. The reference count adds up over
// all nodes and includes duplicates, because a page is counted before the visited set is
// consulted.
struct OpcuaClient::Walk {
  BrowseBudget& budget;
  size_t references = 0;  // taken in so far
  std::unordered_set<std::string> visited;
};

namespace {

// Meant for a budget that is already overdrawn: the bound that was passed supplies both the
// message and the wrapped cause.
Error stopped(const std::string& nodeID, const BrowseBudget& budget) {
  return Error("browsing " + nodeID + " stopped: " + budget.overdrawn().message(), budget.overdrawn());
}

}  // namespace

// Builds the root from its attributes, then lets browseNodeRecursive fill in the children. An ID
// that does not parse or an overdrawn budget fails the call, while unreadable root attributes only
// cost the root its names. A negative maxDepth returns the root alone, and 0 means no depth limit.
Result<NodeInfo> OpcuaClient::browseNode(const std::string& nodeID, int maxDepth, BrowseBudget& budget) {
  Walk walk{budget, 0, {}};
  auto id = parseNodeId(nodeID);
  if (!id.ok()) return Error("invalid node ID " + nodeID + ": " + id.error().message(), id.error());
  if (!budget.beforeRequest()) return stopped(nodeID, budget);

  NodeAttributes attrs;
  if (auto read = readNodeAttributes(*id); read.ok()) {
    attrs = std::move(*read);
  } else {
    log().warnf("Failed to read root node attributes: %s", read.error().message().c_str());
    attrs = {"unknown", "unknown", kNodeClassObject};
  }
  NodeInfo root;
  root.nodeId = nodeID;
  root.browseName = attrs.browseName;
  root.displayName = attrs.displayName;
  root.nodeClass = attrs.nodeClass;
  root.path = attrs.browseName;
  logFound(root);
  walk.visited.insert(nodeID);
  if (maxDepth >= 0) browseNodeRecursive(root, 1, maxDepth, walk);
  // The recursion returns nothing, so a bound passed anywhere below shows only here. The partly
  // filled tree is then dropped rather than returned as if it were complete.
  if (budget.overdrawn()) return stopped(nodeID, budget);
  return root;
}

// Reads three attributes of one node in a single call and matches the results by position, so the
// order of the attribute list and the indexes below must change together. An attribute without a
// good status or of an unexpected type keeps its default.
Result<OpcuaClient::NodeAttributes> OpcuaClient::readNodeAttributes(const opcua::NodeId& nodeId) {
  std::vector<opcua::ReadValueId> items(3);
  const opcua::AttributeId attributes[] = {opcua::AttributeId::BrowseName, opcua::AttributeId::DisplayName,
                                           opcua::AttributeId::NodeClass};
  for (size_t i = 0; i < 3; ++i) {
    items[i].nodeId = nodeId;
    items[i].attributeId = attributes[i];
  }
  auto results = read(items, opcua::TimestampsToReturn::Source);
  if (!results.ok()) return results.error();
  // The fixed indexes below rely on this check.
  if (results->size() != 3)
    return Error("attribute read returned " + std::to_string(results->size()) + " results for 3");
  NodeAttributes a;
  const auto& r = *results;
  if (r[0].status.isGood()) {
    if (const auto* q = r[0].value.get<opcua::QualifiedName>()) a.browseName = q->name;
  }
  if (r[1].status.isGood()) {
    if (const auto* t = r[1].value.get<opcua::LocalizedText>()) a.displayName = t->text;
  }
  if (r[2].status.isGood()) {
    // NodeClass is an enumeration, which OPC UA transfers as an Int32, hence the signed type here.
    if (const auto* c = r[2].value.get<int32_t>()) a.nodeClass = static_cast<uint32_t>(*c);
  }
  // The browse name is settled first because the display name falls back to it: with both empty,
  // both become "unknown".
  if (a.browseName.empty()) a.browseName = "unknown";
  if (a.displayName.empty()) a.displayName = a.browseName;
  return a;
}

// Gathers a node's forward references of one type over all pages. On return, `failed` with an
// empty list means the node could not be browsed or the budget ran out; an empty list without it
// means there are no such references. `quiet` silences the log lines, not the failure.
std::vector<opcua::ReferenceDescription> OpcuaClient::collectReferences(const opcua::NodeId& nodeId,
                                                                        uint32_t referenceType, const NodeInfo& parent,
                                                                        bool quiet, Walk& walk, bool& failed) {
  failed = false;
  if (!walk.budget.beforeRequest()) {
    failed = true;
    return {};
  }
  std::vector<opcua::ReferenceDescription> refs;
  opcua::BrowseDescription description;
  description.nodeId = nodeId;
  description.direction = opcua::BrowseDirection::Forward;
  description.referenceTypeId = opcua::NodeId(0, referenceType);
  description.includeSubtypes = true;
  // 255 sets the bits of all eight node classes, 1 to 128, so no class is filtered out.
  description.nodeClassMask = 255;
  description.resultMask = 63;
  auto first = client_ ? client_->browse({description}, 0)
                       : opcua::Result<std::vector<opcua::BrowseResult>>(notConnectedError());
  if (!first.ok()) {
    if (!quiet)
      log().warnf("Failed to browse children of %s: %s", parent.nodeId.c_str(), first.error().message().c_str());
    failed = true;
    return refs;
  }
  if (first->empty()) {
    failed = true;  // an answer without a result ends the node's expansion
    return refs;
  }
  opcua::BrowseResult last = std::move(first->back());
  refs = std::move(last.references);
  // The Browse answer counts as page one, so the page bound covers it together with the BrowseNext
  // answers.
  size_t pages = 1;
  walk.references += refs.size();
  if (!walk.budget.afterPage(parent.nodeId, pages, walk.references)) {
    failed = true;
    return {};
  }
  opcua::ByteString continuation = std::move(last.continuationPoint);
  // A null or empty continuation point marks the last page.
  while (!continuation.isNull && !continuation.data.empty()) {
    if (!quiet) log().debugf("Fetching more references for %s (continuation point)", parent.browseName.c_str());
    if (!walk.budget.beforeRequest()) {
      failed = true;
      return {};
    }
    auto next = client_->browseNext({continuation}, false);
    if (!next.ok()) {
      if (!quiet)
        log().warnf("Failed to browse next for %s: %s", parent.nodeId.c_str(), next.error().message().c_str());
      // A failed follow-up page ends the paging but keeps the references gathered so far, and
      // `failed` stays false, so the caller still expands them.
      break;
    }
    if (next->empty()) break;
    opcua::BrowseResult& page = next->back();
    // A page without references would keep a broken server's loop going forever.
    if (page.references.empty()) break;
    walk.references += page.references.size();
    // Checked before the page is appended, so references beyond a bound are never added to the
    // list. With a bound of 1000 pages, the 1001st answer ends the walk.
    if (!walk.budget.afterPage(parent.nodeId, ++pages, walk.references)) {
      failed = true;
      return {};
    }
    std::move(page.references.begin(), page.references.end(), std::back_inserter(refs));
    continuation = std::move(page.continuationPoint);
  }
  return refs;
}

// Adds the unvisited children of `parent` and descends into each before going on to the next.
// Errors at one node end only that node's expansion; an overdrawn budget ends the whole walk.
void OpcuaClient::browseNodeRecursive(NodeInfo& parent, int currentDepth, int maxDepth, Walk& walk) {
  auto id = parseNodeId(parent.nodeId);
  if (!id.ok()) {
    log().warnf("Invalid node ID %s: %s", parent.nodeId.c_str(), id.error().message().c_str());
    return;
  }
  bool failed = false;
  auto refs = collectReferences(*id, kOrganizes, parent, false, walk, failed);
  // A failed Organizes browse must not look like a node without such references, or the
  // HasComponent fallback would run for it.
  if (failed) return;
  if (refs.empty()) refs = collectReferences(*id, kHasComponent, parent, true, walk, failed);
  if (refs.empty()) return;

  log().debugf("Found %d children for %s", static_cast<int>(refs.size()), parent.browseName.c_str());
  for (auto& ref : refs) {
    // A deeper call may have used up the budget, in which case the remaining siblings are skipped
    // too.
    if (walk.budget.overdrawn()) return;
    std::string key = ref.nodeId.nodeId.toString();
    if (walk.visited.count(key)) {
      log().debugf("Skipping already visited node: %s", key.c_str());
      continue;
    }
    // Marked before descending, so a reference further down that leads back here is skipped
    // instead of looping.
    walk.visited.insert(key);
    NodeInfo child;
    child.nodeId = std::move(key);
    child.browseName = ref.browseName.name.empty() ? "unknown" : ref.browseName.name;
    child.displayName = ref.displayName.text.empty() ? child.browseName : ref.displayName.text;
    child.nodeClass = ref.nodeClass;
    child.path = parent.path + "." + child.browseName;
    if (loggedAtInfo(currentDepth, child.browseName)) logFound(child);
    // With maxDepth 2, children at depth 1 are expanded (1 < 2) and those at depth 2 are listed
    // but not expanded.
    if (maxDepth == 0 || currentDepth < maxDepth) browseNodeRecursive(child, currentDepth + 1, maxDepth, walk);
    // Moved in only after its own subtree is finished, because the recursion holds a reference to
    // `child`.
    parent.children.push_back(std::move(child));
  }
  log().debugf("Completed browsing node %s with %d children", parent.browseName.c_str(),
               static_cast<int>(parent.children.size()));
}

}  // namespace velmora
