// What every activity works with: the OPC UA session, the broker connection
// and the clock, shared by all tasks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "broker/publisher.h"
#include "data/opcua/node_access.h"
#include "service/clock.h"

namespace velmora {

// System names to system numbers (systemMapping).
using SystemMapping = std::map<std::string, int64_t>;

struct ActivityHandles {
  std::shared_ptr<NodeAccess> nodes;
  std::shared_ptr<Publisher> publisher;
  std::shared_ptr<Clock> clock;
};

}  // namespace velmora
