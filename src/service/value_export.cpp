#include "service/value_export.h"

#include "data/opcua/time_text.h"
#include "opcua/error.h"
#include "service/convert_value.h"
#include "service/node_failure.h"
#include "utils/logger/log.h"

namespace velmora {

ValueGroup::ValueGroup(PublishValueConfigs config) : group(std::move(config)) {
  nodeIds.reserve(group.Endpoints.size());
  for (const auto& endpoint : group.Endpoints) nodeIds.push_back(endpoint.NodeID);
}

void runValueCycle(const ActivityHandles& handles, const ValueGroup& group) {
  const std::string& topic = group.group.Topic;
  Result<std::vector<opcua::DataValue>> results = handles.nodes->ReadValues(group.nodeIds);
  if (!results) {
    Log().Errorf("error reading values for topic %s: %s", topic.c_str(),
                 results.error().message().c_str());
    if (isNodeUnreachableError(results.error())) exitOnNodeUnreachable("ExportValues", results.error());
    return;
  }

  JsonObject message;
  message["timestamp"] = LocalRFC3339(handles.clock->WallNow());
  const auto& endpoints = group.group.Endpoints;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    if (i >= results->size()) {
      Log().Errorf("node ID %s not found in response", endpoints[i].NodeID.c_str());
      continue;
    }
    // A node the server could not read (say, one that does not exist) is
    // named in an error line and left out, like one missing from the response.
    const opcua::DataValue& result = (*results)[i];
    if (result.status.isBad()) {
      Log().Errorf("node ID %s could not be read: %s", endpoints[i].NodeID.c_str(),
                   opcua::Error::fromStatus(result.status.code).message().c_str());
      continue;
    }
    message[endpoints[i].Title] =
        convertValue(endpoints[i], result.hasValue ? result.value : opcua::Variant());
  }

  if (Error error = handles.publisher->Publish(topic, message)) {
    Log().Errorf("Error publishing to topic %s: %s", topic.c_str(), error.message().c_str());
  }
}

}  // namespace velmora
