// Command handling: the handler of one command subscription.
#pragma once

#include <memory>
#include <string>

#include "configs/service_config.h"
#include "service/activity.h"

namespace velmora {

// Decodes one command message and carries out the command exchange for each
// member named like a system of the mapping. Runs on the MQTT delivery thread;
// never throws, and writes nothing for anything that is not a valid command.
// Uses the node access and the clock of `handles`; nothing is published.
void handleCommandMessage(const ActivityHandles& handles, const Binding& nodes,
                          const SystemMapping& mapping, const std::string& topic,
                          const std::string& payload);

}  // namespace velmora
