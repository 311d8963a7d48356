// The value export: one cycle of a publishing group.
#pragma once

#include <string>
#include <vector>

#include "configs/service_config.h"
#include "service/activity.h"

namespace velmora {

// A publishing group as its timer holds it: a copy of the group and the
// endpoints' node IDs in configured order.
struct ValueGroup {
  explicit ValueGroup(PublishValueConfigs config);
  PublishValueConfigs group;
  std::vector<std::string> nodeIds;
};

// Reads all of the group's nodes in one request, converts each value and
// publishes one message with them and the timestamp on the group's topic.
// Ends the process when the read fails with a node-unreachable error.
void runValueCycle(const ActivityHandles& handles, const ValueGroup& group);

}  // namespace velmora
