// NodeAccess in memory, for the activities' unit tests: node values, scripted
// read results and failures, and a record of every call in order. A write
// stores the value, so later reads see it; a hook after each write can play
// the control system (answer a raised request).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data/opcua/node_access.h"

namespace velmora::testing {

// The error text of an OPC UA status as the OPC UA layer writes it.
Error statusError(const std::string& name, uint32_t code, const std::string& description);
// "The node id refers to a node that does not exist ... StatusBadNodeIDUnknown (0x80340000)"
Error nodeIdUnknownError();

class FakeNodeAccess : public NodeAccess {
 public:
  struct Call {
    std::string op;        // "ReadValue", "WriteValue", "ReadValues", "ReadArrayDimensions", "BrowseNode"
    std::string nodeId;    // for ReadValues: the node IDs joined by blanks
    opcua::Variant value;  // the value written
  };
  using WriteHook = std::function<void(FakeNodeAccess&, const std::string& nodeId, const opcua::Variant& value)>;

  // The value reads of `nodeId` return. Reads of a node without a value fail
  // with NodeIdUnknownError.
  void setValue(const std::string& nodeId, opcua::Variant value);
  // The results of the next ReadValue calls on `nodeId`, one each, before the
  // stored value is read again.
  void queueReads(const std::string& nodeId, std::vector<Result<opcua::Variant>> results);
  // The result of every ReadValues call, instead of one data value per node
  // from the stored values.
  void setReadValuesResult(Result<std::vector<opcua::DataValue>> result);
  void setArrayDimensions(const std::string& nodeId, Result<std::vector<uint32_t>> result);
  // Runs after each write that succeeds, outside the fake's lock.
  void onWrite(WriteHook hook);
  // Writes of `nodeId` return `result` (a bad status, or 0x80000000 with an
  // error) and store nothing.
  void failWrites(const std::string& nodeId, std::pair<uint32_t, Error> result);

  std::vector<Call> calls() const;
  std::vector<Call> writes() const;
  size_t callCount() const;

  Result<std::vector<opcua::DataValue>> readValues(const std::vector<std::string>& nodeIds) override;
  Result<opcua::Variant> readValue(const std::string& nodeId) override;
  [[nodiscard]] std::pair<uint32_t, Error> writeValue(const std::string& nodeId, const opcua::Variant& value) override;
  Result<std::vector<uint32_t>> readArrayDimensions(const std::string& nodeId) override;
  using NodeAccess::browseNode;
  Result<NodeInfo> browseNode(const std::string& nodeId, int maxDepth, BrowseBudget& budget) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, opcua::Variant> values_;
  std::map<std::string, std::deque<Result<opcua::Variant>>> queued_;
  std::optional<Result<std::vector<opcua::DataValue>>> readValuesResult_;
  std::map<std::string, Result<std::vector<uint32_t>>> dimensions_;
  WriteHook writeHook_;
  std::map<std::string, std::pair<uint32_t, Error>> writeFailures_;
  std::vector<Call> calls_;
};

}  // namespace velmora::testing
