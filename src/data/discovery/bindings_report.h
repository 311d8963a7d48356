// The discovered bindings as a log report and as a bindings-file snippet.
#pragma once

#include <string>

#include "data/discovery/discovered_bindings.h"

namespace velmora::discovery {

// Logs the discovered handshake sets, one line per message, at info level.
void printDiscoveredBindings(const DiscoveredBindings& bindings);

// The sets as a bindings-file snippet; empty when neither set was found.
std::string generateYamlConfig(const DiscoveredBindings& bindings);

}  // namespace velmora::discovery
