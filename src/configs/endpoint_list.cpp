/*
 * Stores each endpoint as four consecutive texts and rebuilds whole records on request.
 */
#include "configs/endpoint_list.h"

namespace velmora {

EndpointList::EndpointList(std::initializer_list<OpcuaNode> endpoints) {
  for (const auto& endpoint : endpoints) append(endpoint);
}

EndpointList::EndpointList(const std::vector<OpcuaNode>& endpoints) {
  for (const auto& endpoint : endpoints) append(endpoint);
}

OpcuaNode EndpointList::operator[](size_t i) const {
  return OpcuaNode{std::string(title(i)), std::string(datatype(i)), std::string(path(i)), std::string(nodeId(i))};
}

// This order must match the accessors' offsets: title 0, datatype 1, path 2, node ID 3. Endpoint 2
// therefore starts at text 8.
void EndpointList::append(const OpcuaNode& endpoint) {
  texts_.append(endpoint.title);
  texts_.append(endpoint.datatype);
  texts_.append(endpoint.path);
  texts_.append(endpoint.nodeId);
}

}  // namespace velmora
