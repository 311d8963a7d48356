#include "service/value_export.h"

#include <algorithm>

#include "data/opcua/time_text.h"
#include "metrics/metrics.h"
#include "opcua/error.h"
#include "service/convert_value.h"
#include "service/node_failure.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

void reportReadFailure(const std::string& topic, const Error& error) {
  log().errorf("error reading values for topic %s: %s", topic.c_str(), error.message().c_str());
  if (isNodeUnreachableError(error)) exitOnNodeUnreachable("ExportValues", error);
}

void publish(const ActivityHandles& handles, const std::string& topic, const JsonObject& message) {
  // The cycle does not wait for the broker: the outcome is logged when the
  // client reports it, and the client keeps the messages of a topic in order.
  handles.publisher->publishAsync(topic, message, [topic](Error error) {
    if (error) log().errorf("Error publishing to topic %s: %s", topic.c_str(), error.message().c_str());
  });
}

const opcua::Variant& valueOf(const opcua::DataValue& result) {
  static const opcua::Variant kNone;
  return result.hasValue ? result.value : kNone;
}

void publishValues(const ActivityHandles& handles, const ValueGroup& group,
                   const std::vector<opcua::DataValue>& results) {
  const std::string& topic = group.group.topic;
  const auto& endpoints = group.group.endpoints;
  const auto& nodeIds = group.batch.nodeIds;
  const bool complete = results.size() >= endpoints.size() &&
                        std::none_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(endpoints.size()),
                                     [](const opcua::DataValue& result) { return result.status.isBad(); });
  if (complete) {
    // Every member is set again, the time first and the endpoints in order,
    // so a later endpoint of the same title (even "timestamp") wins as below.
    *group.timeSlot = localRfc3339(handles.clock->wallNow());
    for (size_t i = 0; i < endpoints.size(); ++i) convertValueInto(*group.slots[i], endpoints[i], valueOf(results[i]));
    return publish(handles, topic, group.message);
  }

  JsonObject message;
  message["timestamp"] = localRfc3339(handles.clock->wallNow());
  for (size_t i = 0; i < endpoints.size(); ++i) {
    if (i >= results.size()) {
      log().errorf("node ID %s not found in response", nodeIds[i].c_str());
      continue;
    }
    // A node the server could not read (say, one that does not exist) is
    // named in an error line and left out, like one missing from the response.
    const opcua::DataValue& result = results[i];
    if (result.status.isBad()) {
      log().errorf("node ID %s could not be read: %s", nodeIds[i].c_str(),
                   opcua::Error::fromStatus(result.status.code).message().c_str());
      continue;
    }
    message[endpoints[i].title] = convertValue(endpoints[i], valueOf(result));
  }
  publish(handles, topic, message);
}

}  // namespace

namespace {

// Moves the endpoints' node IDs out, in order.
std::vector<std::string> takeNodeIds(PublishValueConfigs& group) {
  std::vector<std::string> ids;
  ids.reserve(group.endpoints.size());
  for (auto& endpoint : group.endpoints) ids.push_back(std::move(endpoint.nodeId));
  return ids;
}

}  // namespace

ValueGroup::ValueGroup(PublishValueConfigs config) : group(std::move(config)), batch(takeNodeIds(group)) {
  timeSlot = &message["timestamp"];
  slots.reserve(group.endpoints.size());
  for (const auto& endpoint : group.endpoints) slots.push_back(&message[endpoint.title]);
}

void runValueCycle(const ActivityHandles& handles, const ValueGroup& group) {
  Result<std::vector<opcua::DataValue>> results = handles.nodes->readValues(group.batch.nodeIds);
  if (!results) return reportReadFailure(group.group.topic, results.error());
  publishValues(handles, group, *results);
}

void startValueCycle(const ActivityHandles& handles, std::shared_ptr<const ValueGroup> group,
                     std::function<void()> finished, std::function<void(std::function<void()>)> post) {
  const ReadBatch& batch = group->batch;
  handles.nodes->readValuesAsync(batch, [handles, group = std::move(group), finished = std::move(finished),
                                         post = std::move(post)](Result<std::vector<opcua::DataValue>> results) {
    if (!results) {
      // Handed to a worker: the exit closes the OPC UA session, whose
      // responses this thread may be the one to receive.
      post([topic = group->group.topic, error = results.error()] { reportReadFailure(topic, error); });
    } else {
      const metrics::SteadyTime responded = metrics::opcuaReadStarted();
      publishValues(handles, *group, *results);
      metrics::observePublishDelay(responded);
    }
    finished();
  });
}

}  // namespace velmora
