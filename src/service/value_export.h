// The value export: one cycle of a publishing group.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configs/service_config.h"
#include "service/activity.h"
#include "service/value_message.h"

namespace velmora {

// A publishing group as its timer holds it: its topic, the layout of its
// message (the endpoints' titles and conversion rules) and its endpoints'
// node IDs in configured order.
struct ValueGroup {
  explicit ValueGroup(PublishValueConfigs config);

  std::string topic;
  ValueMessageLayout layout;
  ReadBatch batch;
};

// Reads all of the group's nodes in one request, converts each value and
// publishes one message with them and the timestamp on the group's topic.
// Ends the process when the read fails with a node-unreachable error.
void runValueCycle(const ActivityHandles& handles, const ValueGroup& group);

// The same cycle without waiting for the read: it goes on where the read's
// outcome arrives (the OPC UA receiving thread) and calls `finished` at its
// end. A failed read is reported through `post`, which runs a job on a worker.
void startValueCycle(const ActivityHandles& handles, std::shared_ptr<const ValueGroup> group,
                     std::function<void()> finished, std::function<void(std::function<void()>)> post);

}  // namespace velmora
