#include "service/value_export.h"

#include "data/opcua/time_text.h"
#include "opcua/error.h"
#include "service/convert_value.h"
#include "service/node_failure.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

void reportReadFailure(const std::string& topic, const Error& error) {
  Log().Errorf("error reading values for topic %s: %s", topic.c_str(), error.message().c_str());
  if (isNodeUnreachableError(error)) exitOnNodeUnreachable("ExportValues", error);
}

void publishValues(const ActivityHandles& handles, const ValueGroup& group,
                   const std::vector<opcua::DataValue>& results) {
  const std::string& topic = group.group.Topic;
  JsonObject message;
  message["timestamp"] = LocalRFC3339(handles.clock->WallNow());
  const auto& endpoints = group.group.Endpoints;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    if (i >= results.size()) {
      Log().Errorf("node ID %s not found in response", endpoints[i].NodeID.c_str());
      continue;
    }
    // A node the server could not read (say, one that does not exist) is
    // named in an error line and left out, like one missing from the response.
    const opcua::DataValue& result = results[i];
    if (result.status.isBad()) {
      Log().Errorf("node ID %s could not be read: %s", endpoints[i].NodeID.c_str(),
                   opcua::Error::fromStatus(result.status.code).message().c_str());
      continue;
    }
    message[endpoints[i].Title] =
        convertValue(endpoints[i], result.hasValue ? result.value : opcua::Variant());
  }

  // The cycle does not wait for the broker: the outcome is logged when the
  // client reports it, and the client keeps the messages of a topic in order.
  handles.publisher->PublishAsync(topic, message, [topic](Error error) {
    if (error) Log().Errorf("Error publishing to topic %s: %s", topic.c_str(), error.message().c_str());
  });
}

}  // namespace

ValueGroup::ValueGroup(PublishValueConfigs config) : group(std::move(config)) {
  nodeIds.reserve(group.Endpoints.size());
  for (const auto& endpoint : group.Endpoints) nodeIds.push_back(endpoint.NodeID);
}

void runValueCycle(const ActivityHandles& handles, const ValueGroup& group) {
  Result<std::vector<opcua::DataValue>> results = handles.nodes->ReadValues(group.nodeIds);
  if (!results) return reportReadFailure(group.group.Topic, results.error());
  publishValues(handles, group, *results);
}

void startValueCycle(const ActivityHandles& handles, std::shared_ptr<const ValueGroup> group,
                     std::function<void()> finished, std::function<void(std::function<void()>)> post) {
  const std::vector<std::string>& nodeIds = group->nodeIds;
  handles.nodes->ReadValuesAsync(nodeIds, [handles, group = std::move(group), finished = std::move(finished),
                                           post = std::move(post)](Result<std::vector<opcua::DataValue>> results) {
    if (!results) {
      // Handed to a worker: the exit closes the OPC UA session, whose
      // responses this thread may be the one to receive.
      post([topic = group->group.Topic, error = results.error()] { reportReadFailure(topic, error); });
    } else {
      publishValues(handles, *group, *results);
    }
    finished();
  });
}

}  // namespace velmora
