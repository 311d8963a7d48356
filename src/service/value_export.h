// The value export: one cycle of a publishing group.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configs/service_config.h"
#include "service/activity.h"
#include "utils/json/json_value.h"

namespace velmora {

// A publishing group as its timer holds it: the group, the endpoints' node
// IDs in configured order, and the message of its last complete cycle. Each
// node ID is kept once, in `batch` (the endpoints' own are moved there). The next complete cycle fills the same members
// again rather than building the object anew; only the group's own cycle touches them, and its cycles never overlap.
struct ValueGroup {
  explicit ValueGroup(PublishValueConfigs config);
  ValueGroup(const ValueGroup&) = delete;  // `slots` point into `message`
  ValueGroup& operator=(const ValueGroup&) = delete;

  PublishValueConfigs group;  // its endpoints' nodeId fields are empty
  ReadBatch batch;
  mutable JsonObject message;
  std::vector<JsonValue*> slots;  // endpoint i's member of `message`
  JsonValue* timeSlot = nullptr;  // its "timestamp" member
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
