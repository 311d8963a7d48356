// The bindings file ("velmora-bindings.yaml"): where it is, loading it onto
// the default bindings, writing it, and filling ServiceConfigInstance. The
// messages of these operations are plain lines on standard output.
#pragma once

#include <string>
#include <utility>

#include "configs/config_paths.h"
#include "configs/service_config.h"
#include "utils/error.h"

namespace velmora {

// Where the bindings file is or is to be: in the configuration directory when
// it is there or can be created there, else in the working directory.
std::string getServiceFile();
std::string getServiceFile(const ConfigPaths& paths);

// Reads the bindings file onto the default bindings, or creates it from them
// when it is missing. On an error the record holds what could be read.
std::pair<ServiceConfig, Error> loadConfig();
std::pair<ServiceConfig, Error> loadConfig(const ConfigPaths& paths);

// Writes `config` to `path` in the bindings file's form and prints
// "default configuration was created in <path>.". The file is replaced as a
// whole: a failed write leaves the old text in place.
Error saveConfig(const std::string& path, const ServiceConfig& config);

// Loads the bindings into ServiceConfigInstance. When they cannot be loaded it
// prints "error loading configuration: <error>" and returns false (the
// start-up then ends with status 1), ServiceConfigInstance being empty.
[[nodiscard]] bool setupProcessServiceConfig();

namespace configs {
// setupProcessServiceConfig with the directories given.
[[nodiscard]] bool setupServiceConfig(const ConfigPaths& paths);
}  // namespace configs

}  // namespace velmora
