// Writes discovered bindings into the bindings file.
#pragma once

#include <string>

#include "configs/service_config.h"
#include "data/discovery/discovered_bindings.h"
#include "utils/error.h"

namespace velmora::discovery {

// Rewrites the bindings file (at the path GetServiceFile gives): the status
// bindings, the command subscriptions and the resolved endpoint node IDs taken
// from `config`; every other key and value stays. The file is replaced
// atomically.
Error writeBindingsToYaml(const DiscoveredBindings& bindings, const ServiceConfig& config);
// The same for the file at `path`.
Error writeBindingsToYAMLFile(const DiscoveredBindings& bindings, const ServiceConfig& config, const std::string& path);

// Where the bindings file is (GetServiceFile, unless a test set another path).
std::string bindingsFilePath();
void setBindingsFilePathForTesting(std::string path);

}  // namespace velmora::discovery
