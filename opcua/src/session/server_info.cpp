/*
 * Builds one Read for the namespace array and three operation limits, and turns its answer into a
 * ServerInfo. The two functions are tied by the order of kNodes: results carry no node IDs, so
 * position alone tells which value is which.
 */
#include "session/server_info.h"

#include "transport/status_error.h"

namespace opcua {
namespace {

constexpr uint32_t kNamespaceArray = 2255;
constexpr uint32_t kMaxNodesPerRead = 11705;
constexpr uint32_t kMaxNodesPerWrite = 11707;
constexpr uint32_t kMaxNodesPerBrowse = 11710;
// parseServerInfo uses fixed indexes 0 to 3 in this order; a new node needs a matching index
// there.
constexpr uint32_t kNodes[] = {kNamespaceArray, kMaxNodesPerRead, kMaxNodesPerWrite, kMaxNodesPerBrowse};

uint32_t limitOf(const DataValue& value) {
  if (value.status.isBad()) return 0;
  const auto* number = value.value.get<uint32_t>();
  return number ? *number : 0;
}

}  // namespace

ReadRequest buildServerInfoRead() {
  ReadRequest request;
  request.timestampsToReturn = TimestampsToReturn::Neither;
  for (uint32_t id : kNodes) request.nodesToRead.push_back(ReadValueId{NodeId(0, id), AttributeId::Value, {}, {}});
  return request;
}

Result<ServerInfo> parseServerInfo(const ReadResponse& response) {
  // Checked first, as the indexing below relies on all four results being present.
  if (response.results.size() != std::size(kNodes)) {
    return statusError(status::BadUnknownResponse,
                       "the namespace array read returned " + std::to_string(response.results.size()) + " results");
  }
  const DataValue& namespaces = response.results[0];
  if (namespaces.status.isBad()) return Error::fromStatus(namespaces.status.code);
  // A single String is refused too, not taken as an array of one.
  if (!namespaces.value.isArray() || namespaces.value.type() != BuiltinType::String) {
    return statusError(status::BadTypeMismatch, "the namespace array is not an array of String");
  }
  ServerInfo info;
  for (const Variant& element : namespaces.value.elements()) {
    const auto* text = element.get<std::string>();
    // An element without a string becomes an empty entry instead of being skipped, so later
    // namespaces keep their indexes.
    info.namespaceArray.push_back(text ? *text : std::string());
  }
  info.operationLimits.maxNodesPerRead = limitOf(response.results[1]);
  info.operationLimits.maxNodesPerWrite = limitOf(response.results[2]);
  info.operationLimits.maxNodesPerBrowse = limitOf(response.results[3]);
  return info;
}

}  // namespace opcua
