// The status export: one cycle of status exchanges with the control system.
#pragma once

#include "configs/service_config.h"
#include "service/activity.h"

namespace velmora {

// Reads the number of systems from the system-length node's array
// dimensions, then, for each number from 1 up with a name in the mapping,
// asks the control system for that system's status and publishes the answer.
// System numbers are Int16: a length above 32767 is an error for the cycle.
// Ends the process on node-unreachable errors.
void runStatusCycle(const ActivityHandles& handles, const PublishingStatusConfig& config, const SystemMapping& mapping);

}  // namespace velmora
