#include "service/value_export.h"

#include <algorithm>
#include <span>

#include "data/opcua/time_text.h"
#include "metrics/metrics.h"
#include "opcua/error.h"
#include "service/convert_value.h"
#include "service/node_failure.h"
#include "service/value_message.h"
#include "utils/logger/log.h"

namespace velmora {
namespace {

void reportReadFailure(const std::string& topic, const Error& error) {
  log().errorf("error reading values for topic %s: %s", topic.c_str(), error.message().c_str());
  if (isNodeUnreachableError(error)) exitOnNodeUnreachable("ExportValues", error);
}

// The broker connection never waits for the broker: what it cannot write at
// once it queues, in order per topic.
void reportPublished(const std::string& topic, const Error& error) {
  if (error) log().errorf("Error publishing to topic %s: %s", topic.c_str(), error.message().c_str());
}

const opcua::Variant& valueOf(const opcua::DataValue& result) {
  static const opcua::Variant kNone;
  return result.hasValue ? result.value : kNone;
}

void publishValues(const ActivityHandles& handles, const ValueGroup& group, std::span<const opcua::DataValue> results) {
  const std::string& topic = group.topic;
  const ValueMessageLayout& layout = group.layout;
  const size_t count = layout.endpointCount();
  const auto& nodeIds = group.batch.nodeIds;
  const bool complete =
      results.size() >= count && std::none_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(count),
                                              [](const opcua::DataValue& result) { return result.status.isBad(); });
  if (complete) {
    const ValueMessage message(layout, results.first(count), handles.clock->wallNow());
    return reportPublished(topic, handles.publisher->publishMessage(topic, message));
  }

  JsonObject message;
  message["timestamp"] = localRfc3339(handles.clock->wallNow());
  for (size_t i = 0; i < count; ++i) {
    if (i >= results.size()) {
      log().errorf("node ID %s not found in response", std::string(nodeIds[i]).c_str());
      continue;
    }
    // A node the server could not read (say, one that does not exist) is
    // named in an error line and left out, like one missing from the response.
    const opcua::DataValue& result = results[i];
    if (result.status.isBad()) {
      log().errorf("node ID %s could not be read: %s", std::string(nodeIds[i]).c_str(),
                   opcua::Error::fromStatus(result.status.code).message().c_str());
      continue;
    }
    message[std::string(layout.title(i))] = convertValue(layout.rule(i), valueOf(result));
  }
  reportPublished(topic, handles.publisher->publish(topic, message));
}

}  // namespace

namespace {

// The endpoints' node IDs, in order.
TextList nodeIdsOf(const EndpointList& endpoints) {
  TextList ids;
  size_t bytes = 0;
  for (size_t i = 0; i < endpoints.size(); ++i) bytes += endpoints.nodeId(i).size();
  ids.reserve(endpoints.size(), bytes);
  for (size_t i = 0; i < endpoints.size(); ++i) ids.append(endpoints.nodeId(i));
  return ids;
}

}  // namespace

ValueGroup::ValueGroup(PublishValueConfigs config)
    : topic(std::move(config.topic)), layout(config.endpoints), batch(nodeIdsOf(config.endpoints)) {}

void runValueCycle(const ActivityHandles& handles, const ValueGroup& group) {
  Result<std::vector<opcua::DataValue>> results = handles.nodes->readValues(group.batch.nodeIds.toVector());
  if (!results) return reportReadFailure(group.topic, results.error());
  publishValues(handles, group, *results);
}

void startValueCycle(const ActivityHandles& handles, std::shared_ptr<const ValueGroup> group,
                     std::function<void()> finished, std::function<void(std::function<void()>)> post) {
  const ReadBatch& batch = group->batch;
  handles.nodes->readValuesAsync(batch, [handles, group = std::move(group), finished = std::move(finished),
                                         post = std::move(post)](Result<std::span<const opcua::DataValue>> results) {
    if (!results) {
      // Handed to a worker: the exit closes the OPC UA session, whose
      // responses this thread may be the one to receive.
      post([topic = group->topic, error = results.error()] { reportReadFailure(topic, error); });
    } else {
      const metrics::SteadyTime responded = metrics::opcuaReadStarted();
      publishValues(handles, *group, *results);
      metrics::observePublishDelay(responded);
    }
    finished();
  });
}

}  // namespace velmora
