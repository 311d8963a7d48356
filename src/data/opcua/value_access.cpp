// ReadValues, ReadValue, WriteValue and ReadArrayDimensions: one request each
// (a ReadValues above the server's MaxNodesPerRead is split by read()).
#include <algorithm>

#include "data/opcua/log_text.h"
#include "data/opcua/opcua_client.h"
#include "data/opcua/status_codes.h"
#include "data/opcua/value_text.h"
#include "metrics/metrics.h"
#include "opcua/send_burst.h"
#include "utils/clip_text.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

Error statusError(const opcua::StatusCode& status) { return Error::fromStatus(status.code); }

opcua::ReadValueId readItem(opcua::NodeId nodeId, opcua::AttributeId attribute) {
  opcua::ReadValueId item;
  item.nodeId = std::move(nodeId);
  item.attributeId = attribute;
  return item;
}

}  // namespace

// Keeps the order of `nodeIds`, so result i belongs to node i. One text that does not parse fails
// the whole list before anything is sent.
Result<std::vector<opcua::ReadValueId>> OpcuaClient::valueItems(const std::vector<std::string>& nodeIds) const {
  std::vector<opcua::ReadValueId> items;
  items.reserve(nodeIds.size());
  for (const auto& text : nodeIds) {
    auto id = parseNodeId(text);
    if (!id.ok()) return id.error();
    items.push_back(readItem(std::move(*id), opcua::AttributeId::Value));
  }
  return items;
}

template <class NodeIds>
Error OpcuaClient::checkFirstValue(const NodeIds& nodeIds, std::span<const opcua::DataValue> results) {
  // An empty result is no error here. Bad statuses after the first value are not reported either:
  // they stay in the results, and the caller has to look at each value's own status.
  if (results.empty()) return {};
  const opcua::DataValue& first = results.front();
  if (!first.status.isGood()) return statusError(first.status);
  // The level is asked first so that the value and list texts are not built when the line would be
  // dropped.
  if (log().enabled(logger::Level::Debug)) {
    log().debugf("ReadValues %s from %s", clipText(valueText(first.value)).c_str(), listText(nodeIds).c_str());
  }
  return {};
}

template <class NodeIds>
Result<std::vector<opcua::DataValue>> OpcuaClient::checkValues(const NodeIds& nodeIds,
                                                               Result<std::vector<opcua::DataValue>> results) {
  if (!results.ok()) return results.error();
  if (Error error = checkFirstValue(nodeIds, *results)) return error;
  return results;
}

// Parses, reads and checks in that order, and blocks until the read is back.
Result<std::vector<opcua::DataValue>> OpcuaClient::readValues(const std::vector<std::string>& nodeIds) {
  auto items = valueItems(nodeIds);
  if (!items.ok()) return items.error();
  return checkValues(nodeIds, read(*items, opcua::TimestampsToReturn::Both));
}

// Sends one request without waiting when the batch fits into it, and otherwise falls back to the
// blocking read on the calling thread. `done` gets the outcome on every path, so it may run before
// this method returns, for instance when a node ID does not parse.
void OpcuaClient::readValuesAsync(const ReadBatch& batch, ReadDone done) {
  // The cast is unchecked: `prepared` must be empty or hold what this method stored there. A
  // stored encoding spares later reads of the same batch the parsing and encoding.
  auto items = std::static_pointer_cast<const opcua::EncodedReadItems>(batch.prepared);
  if (!items) {
    auto parsed = valueItems(batch.nodeIds.toVector());
    if (!parsed.ok()) return done(parsed.error());
    auto encoded = opcua::EncodedReadItems::encode(*parsed);
    if (!encoded.ok()) return done(encoded.error());
    items = std::make_shared<const opcua::EncodedReadItems>(std::move(*encoded));
    // A node ID by namespace URI is resolved through the server's namespace
    // array, which may differ after a re-connection: such a batch is parsed
    // for every read.
    if (std::none_of(batch.nodeIds.begin(), batch.nodeIds.end(), byNamespaceUri)) batch.prepared = items;
  }
  // A limit of 0 means that the server sets none. With a limit of 100, a batch of 250 nodes takes
  // the read() path below, and one of 100 still goes out as a single request.
  const size_t limit = client_ ? client_->operationLimits().maxNodesPerRead : 0;
  if (!client_ || items->empty() || (limit != 0 && items->size() > limit)) {
    // Several requests, or none: read() handles them, waiting.
    auto all = items->decode();
    if (!all.ok()) return done(all.error());
    return answer(done, checkValues(batch.nodeIds, read(*all, opcua::TimestampsToReturn::Both)));
  }
  // The node IDs are only needed for the debug line.
  TextList logged;
  // A copy is taken because the callback may run after the caller's `batch` is gone.
  if (log().enabled(logger::Level::Debug)) logged = batch.nodeIds;
  // `started` is set while the callback is built, before the request is handed to the client.
  // `items` is given away here, but a cached batch keeps its own reference to the encoding.
  client_->readAsync(std::move(items), opcua::TimestampsToReturn::Both,
                     [done = std::move(done), logged = std::move(logged),
                      started = metrics::opcuaReadStarted()](opcua::Result<std::span<const opcua::DataValue>> results) {
                       // This path bypasses read(), so it has to count the read itself. The metric
                       // is stricter than the outcome: a bad status in the third value counts the
                       // read as not good, yet `done` still receives the results.
                       metrics::countOpcuaRead(started, results.ok() && readGood(*results));
                       if (!results.ok()) return done(results.error());
                       if (Error error = checkFirstValue(logged, *results)) return done(error);
                       done(results);
                     });
}

std::shared_ptr<void> OpcuaClient::sendTogether() {
  if (!client_) return nullptr;
  // The caller owns the burst through a void pointer; the shared pointer still remembers the real
  // type and destroys it properly when the last owner lets go.
  return std::make_shared<opcua::SendBurst>();
}

Result<opcua::Variant> OpcuaClient::readValue(const std::string& nodeId) {
  auto id = parseNodeId(nodeId);
  if (!id.ok()) return id.error();
  auto results = read({readItem(std::move(*id), opcua::AttributeId::Value)}, opcua::TimestampsToReturn::Both);
  if (!results.ok()) return results.error();
  if (results->empty()) return Error("read of " + nodeId + " returned no result");
  opcua::DataValue& result = results->front();
  if (!result.status.isGood()) return statusError(result.status);
  // A Good status alone does not promise a value, so this case is turned into an error and callers
  // get a non-empty Variant on success.
  if (!result.hasValue || result.value.isEmpty()) return Error("read of " + nodeId + " returned Good without a value");
  if (log().enabled(logger::Level::Debug)) {
    log().debugf("ReadValue %s from %s", clipText(valueText(result.value)).c_str(), nodeId.c_str());
  }
  return std::move(result.value);
}

// The two halves of the result answer different questions. The Error is set when no status came
// back, and the code is then kStatusBad. When the server did answer, the Error is empty and the
// code is the server's, which may itself be bad, so a caller has to check both.
std::pair<uint32_t, Error> OpcuaClient::writeValue(const std::string& nodeId, const opcua::Variant& value) {
  auto id = parseNodeId(nodeId);
  if (!id.ok()) return {kStatusBad, id.error()};
  if (value.isEmpty()) return {kStatusBad, Error("cannot write an empty value to " + nodeId)};
  opcua::WriteValue item;
  item.nodeId = std::move(*id);
  item.attributeId = opcua::AttributeId::Value;
  item.value.hasValue = true;
  item.value.value = value;
  if (log().enabled(logger::Level::Debug)) {
    log().debugf("WriteValue %s to %s", valueText(value).c_str(), nodeId.c_str());
  }
  // Without a client the not-connected error takes the same way through the warning and the return
  // as a failed request.
  auto results = client_ ? client_->write({item}) : opcua::Result<std::vector<opcua::StatusCode>>(notConnectedError());
  if (!results.ok()) {
    log().warnf("Write OPCUA Value failed: %s", results.error().message().c_str());
    return {kStatusBad, results.error()};
  }
  if (results->empty()) {
    Error err("write of " + nodeId + " returned no result");
    log().warnf("Write OPCUA Value failed: %s", err.message().c_str());
    return {kStatusBad, err};
  }
  return {results->front().code, Error()};
}

Result<std::vector<uint32_t>> OpcuaClient::readArrayDimensions(const std::string& nodeID) {
  auto id = parseNodeId(nodeID);
  if (!id.ok()) return id.error();
  auto results =
      read({readItem(std::move(*id), opcua::AttributeId::ArrayDimensions)}, opcua::TimestampsToReturn::Neither);
  if (!results.ok()) return results.error();
  if (results->empty()) return Error("read of the array dimensions of " + nodeID + " returned no result");
  const opcua::DataValue& result = results->front();
  if (!result.status.isGood()) {
    const Error status = Error::fromStatus(result.status.code);
    // The message gets a prefix, and the status error is passed along with it as a second
    // argument.
    return Error("status not OK: " + status.message(), status);
  }
  const opcua::Variant& v = result.value;
  // Checked before the elements are touched, so a scalar or an array of another type is refused.
  // An empty UInt32 array passes and gives an empty list.
  if (!v.isArray() || v.type() != opcua::BuiltinType::UInt32) {
    return Error("array dimensions of " + nodeID + " are not a UInt32 array");
  }
  std::vector<uint32_t> dims;
  dims.reserve(v.elements().size());
  for (const auto& e : v.elements()) {
    const uint32_t* d = e.get<uint32_t>();
    if (d == nullptr) return Error("array dimensions of " + nodeID + " are not a UInt32 array");
    dims.push_back(*d);
  }
  return dims;
}

}  // namespace velmora
