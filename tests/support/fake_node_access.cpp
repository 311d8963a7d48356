/*
 * Answers node reads and writes from maps in memory and logs each call, so a test can script a
 * server and then check what was asked of it. The setters fill the maps and the access methods
 * consult them, all under one mutex. A successful write lands in the same values that later reads
 * return. Browsing is logged but finds no node.
 */
#include "fake_node_access.h"

#include <cstdio>

namespace velmora::testing {

// Builds the text as description, name and hex code, ending for example in "StatusBadNodeIDUnknown
// (0x80340000)". The number is also passed to the Error itself.
Error statusError(const std::string& name, uint32_t code, const std::string& description) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", code);
  return Error(description + " " + name + " (" + hex + ")", code);
}

Error nodeIdUnknownError() {
  return statusError("StatusBadNodeIDUnknown", 0x80340000,
                     "The node id refers to a node that does not exist in the server address space.");
}

void FakeNodeAccess::setValue(const std::string& nodeId, opcua::Variant value) {
  std::lock_guard lock(mutex_);
  values_[nodeId] = std::move(value);
}

// Replaces what was still queued for the node, so an empty list cancels the queue. Only readValue
// takes from it; readValues does not.
void FakeNodeAccess::queueReads(const std::string& nodeId, std::vector<Result<opcua::Variant>> results) {
  std::lock_guard lock(mutex_);
  auto& queue = queued_[nodeId];
  queue.clear();
  for (auto& result : results) queue.push_back(std::move(result));
}

void FakeNodeAccess::setReadValuesResult(Result<std::vector<opcua::DataValue>> result) {
  std::lock_guard lock(mutex_);
  readValuesResult_ = std::move(result);
}

void FakeNodeAccess::setArrayDimensions(const std::string& nodeId, Result<std::vector<uint32_t>> result) {
  std::lock_guard lock(mutex_);
  dimensions_.insert_or_assign(nodeId, std::move(result));
}

void FakeNodeAccess::onWrite(WriteHook hook) {
  std::lock_guard lock(mutex_);
  writeHook_ = std::move(hook);
}

void FakeNodeAccess::failWrites(const std::string& nodeId, std::pair<uint32_t, Error> result) {
  std::lock_guard lock(mutex_);
  writeFailures_.insert_or_assign(nodeId, std::move(result));
}

std::vector<FakeNodeAccess::Call> FakeNodeAccess::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FakeNodeAccess::Call> FakeNodeAccess::writes() const {
  std::vector<Call> writes;
  // Works on the copy from calls(), which does its own locking; holding mutex_ here as well would
  // deadlock.
  for (auto& call : calls()) {
    if (call.op == "WriteValue") writes.push_back(call);
  }
  return writes;
}

size_t FakeNodeAccess::callCount() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

Result<std::vector<opcua::DataValue>> FakeNodeAccess::readValues(const std::vector<std::string>& nodeIds) {
  std::lock_guard lock(mutex_);
  std::string joined;
  for (const auto& id : nodeIds) joined += (joined.empty() ? "" : " ") + id;
  calls_.push_back(Call{"ReadValues", joined, {}});
  // A preset result replaces the whole batch and stays in force for later calls. The call has been
  // logged by then.
  if (readValuesResult_) return *readValuesResult_;
  std::vector<opcua::DataValue> results;
  for (const auto& id : nodeIds) {
    opcua::DataValue result;
    auto found = values_.find(id);
    if (found != values_.end()) {
      result.hasValue = true;
      result.value = found->second;
    } else {
      // An unknown node gets a bad status in its own slot and the batch still succeeds, so results
      // keep the order and length of nodeIds.
      result.hasStatus = true;
      result.status.code = 0x80340000;
    }
    results.push_back(std::move(result));
  }
  return results;
}

Result<opcua::Variant> FakeNodeAccess::readValue(const std::string& nodeId) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{"ReadValue", nodeId, {}});
  auto queue = queued_.find(nodeId);
  // Queued results are used up one per call; once they run out, reads fall back to the stored
  // value.
  if (queue != queued_.end() && !queue->second.empty()) {
    Result<opcua::Variant> next = std::move(queue->second.front());
    queue->second.pop_front();
    return next;
  }
  auto found = values_.find(nodeId);
  if (found == values_.end()) return nodeIdUnknownError();
  return found->second;
}

std::pair<uint32_t, Error> FakeNodeAccess::writeValue(const std::string& nodeId, const opcua::Variant& value) {
  // The hook is copied under the lock but called after it is released, because it receives this
  // object and may call methods that lock mutex_ again. The value is stored first, so the hook can
  // overwrite it as a reacting server would.
  WriteHook hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{"WriteValue", nodeId, value});
    auto failure = writeFailures_.find(nodeId);
    // A failing write is logged, but it leaves the stored value alone and skips the hook. The
    // failure stays for later writes to the node.
    if (failure != writeFailures_.end()) return failure->second;
    values_[nodeId] = value;
    hook = writeHook_;
  }
  if (hook) hook(*this, nodeId, value);
  return {0, Error()};
}

Result<std::vector<uint32_t>> FakeNodeAccess::readArrayDimensions(const std::string& nodeId) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{"ReadArrayDimensions", nodeId, {}});
  auto found = dimensions_.find(nodeId);
  if (found == dimensions_.end()) return Result<std::vector<uint32_t>>(nodeIdUnknownError());
  return found->second;
}

Result<NodeInfo> FakeNodeAccess::browseNode(const std::string& nodeId, int /*maxDepth*/, BrowseBudget& /*budget*/) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{"BrowseNode", nodeId, {}});
  return Result<NodeInfo>(nodeIdUnknownError());
}

}  // namespace velmora::testing
