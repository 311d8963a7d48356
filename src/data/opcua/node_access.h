// What the gateway's activities and discovery need of the OPC UA session.
// OpcuaClient implements it over the stack; tests use fakes (tests/support).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/opcua/browse_budget.h"
#include "opcua/types.h"
#include "utils/error.h"
#include "utils/text_list.h"

namespace velmora {

// One browsed node with its walked children.
struct NodeInfo {
  std::string nodeId;
  std::string browseName;
  std::string displayName;
  uint32_t nodeClass = 0;
  std::string path;
  std::vector<NodeInfo> children;
};

// The node IDs of a batched read made again and again, and what the session
// prepared from them at the first read, kept for the next ones. Used by one
// read at a time.
struct ReadBatch {
  explicit ReadBatch(TextList ids) : nodeIds(std::move(ids)) {}
  TextList nodeIds;
  mutable std::shared_ptr<const void> prepared;  // the session's own; empty until then
};

class NodeAccess {
 public:
  virtual ~NodeAccess() = default;

  // One Read request for all node IDs; one data value per node, in order.
  [[nodiscard]] virtual Result<std::vector<opcua::DataValue>> readValues(const std::vector<std::string>& nodeIds) = 0;
  // ReadValues of `batch.nodeIds` without waiting: `done` gets the same
  // outcome, on the OPC UA receiving thread or on this one; the values are
  // valid until it returns. `done` must not use the session itself. This
  // default reads and waits.
  using ReadDone = std::function<void(Result<std::span<const opcua::DataValue>>)>;
  virtual void readValuesAsync(const ReadBatch& batch, ReadDone done) {
    answer(done, readValues(batch.nodeIds.toVector()));
  }
  // A scope during which the reads this thread starts with readValuesAsync
  // are held and leave together when it ends (microseconds later), rather
  // than one write each; nullptr where that gains nothing.
  virtual std::shared_ptr<void> sendTogether() { return nullptr; }
  // The value of one node.
  virtual Result<opcua::Variant> readValue(const std::string& nodeId) = 0;
  // Writes `value` (a scalar Variant of the intended type). Returns the
  // result's status and no error when the request succeeded, also when that
  // status is bad; 0x80000000 and an error otherwise.
  [[nodiscard]] virtual std::pair<uint32_t, Error> writeValue(const std::string& nodeId,
                                                              const opcua::Variant& value) = 0;
  // The ArrayDimensions attribute of one node.
  virtual Result<std::vector<uint32_t>> readArrayDimensions(const std::string& nodeId) = 0;
  // Hands `done` the values of a read that returned them in a vector.
  static void answer(const ReadDone& done, const Result<std::vector<opcua::DataValue>>& results) {
    if (!results.ok()) return done(results.error());
    done(std::span<const opcua::DataValue>(*results));
  }
  // Walks the address space from `nodeId` down to `maxDepth` levels, within
  // `budget`: a walk that passes one of its bounds fails, naming the bound.
  virtual Result<NodeInfo> browseNode(const std::string& nodeId, int maxDepth, BrowseBudget& budget) = 0;
  // The same within a budget of its own, of the default limits.
  Result<NodeInfo> browseNode(const std::string& nodeId, int maxDepth) {
    BrowseBudget budget;
    return browseNode(nodeId, maxDepth, budget);
  }
};

}  // namespace velmora
