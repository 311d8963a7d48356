// A NodeAccess whose address space is a tree held in memory: BrowseNode serves
// subtrees cut to the requested depth, one page per node drawn from the
// budget; ReadValues is Good for reachable IDs.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/opcua/node_access.h"

namespace velmora::testing {

class FakeAddressSpace : public NodeAccess {
 public:
  // Adds a node below `parent` (empty for a top-level node).
  void add(const std::string& parent, const std::string& id, const std::string& browseName) {
    nodes_[id] = Node{browseName, {}};
    if (!parent.empty()) nodes_[parent].children.push_back(id);
  }
  void failBrowse(const std::string& id) { failing_.insert(id); }
  // Browsing `id` gives pages of 1,000 references without end, as a hostile server does.
  void endless(const std::string& id) { endless_.insert(id); }
  void reachable(const std::string& id) { reachable_.insert(id); }

  std::vector<std::string> browsed;  // node IDs in the order BrowseNode was called
  std::vector<std::string> read;     // node IDs in the order ReadValues read them

  using NodeAccess::browseNode;
  Result<NodeInfo> browseNode(const std::string& nodeId, int maxDepth, BrowseBudget& budget) override {
    browsed.push_back(nodeId);
    if (failing_.count(nodeId)) return Error("invalid node ID " + nodeId + ": bad");
    NodeInfo info;
    auto it = nodes_.find(nodeId);
    info.nodeId = nodeId;
    info.browseName = it == nodes_.end() ? "unknown" : it->second.browseName;
    info.path = info.browseName;
    size_t references = 0;
    if (it != nodes_.end() && maxDepth >= 0) fill(info, 1, maxDepth, budget, references);
    if (budget.overdrawn()) return Error("browsing " + nodeId + " stopped: " + budget.overdrawn().message());
    return info;
  }
  // Good for reachable IDs, BadNodeIdUnknown for the others.
  Result<std::vector<opcua::DataValue>> readValues(const std::vector<std::string>& nodeIds) override {
    std::vector<opcua::DataValue> results;
    for (const auto& id : nodeIds) {
      read.push_back(id);
      opcua::DataValue result;
      if (reachable_.count(id)) {
        result.hasValue = true;
        result.value = opcua::Variant::scalar<int16_t>(1);
      } else {
        result.hasStatus = true;
        result.status.code = 0x80340000;
      }
      results.push_back(std::move(result));
    }
    return results;
  }
  Result<opcua::Variant> readValue(const std::string&) override { return Error("not used"); }
  std::pair<uint32_t, Error> writeValue(const std::string&, const opcua::Variant&) override {
    return {0x80000000u, Error("not used")};
  }
  Result<std::vector<uint32_t>> readArrayDimensions(const std::string&) override { return Error("not used"); }

 private:
  struct Node {
    std::string browseName;
    std::vector<std::string> children;
  };
  void fill(NodeInfo& parent, int depth, int maxDepth, BrowseBudget& budget, size_t& references) {
    if (endless_.count(parent.nodeId)) {
      for (size_t pages = 1; budget.beforeRequest() && budget.afterPage(parent.nodeId, pages, references += 1000);
           ++pages) {
      }
      return;
    }
    const auto& children = nodes_[parent.nodeId].children;
    references += children.size();
    if (!budget.beforeRequest() || !budget.afterPage(parent.nodeId, 1, references)) return;
    for (const auto& id : children) {
      NodeInfo child;
      child.nodeId = id;
      child.browseName = nodes_[id].browseName;
      child.path = parent.path + "." + child.browseName;
      if (maxDepth == 0 || depth < maxDepth) fill(child, depth + 1, maxDepth, budget, references);
      parent.children.push_back(std::move(child));
    }
  }
  std::map<std::string, Node> nodes_;
  std::set<std::string> failing_;
  std::set<std::string> endless_;
  std::set<std::string> reachable_;
};

}  // namespace velmora::testing
