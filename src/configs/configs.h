// Loading the connection settings ("velmora-interface-config.yaml") into
// GlobalConfigInstance, and the directories the configuration lives in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "configs/config_paths.h"
#include "configs/config_watch.h"
#include "configs/global_config.h"
#include "configs/settings_store.h"
#include "utils/error.h"

namespace velmora {

namespace configs {

// How the settings set-up ended. The start-up ends with status 1 on either
// error: the decode error at fatal level, the watch error at error level.
struct GlobalConfigSetup {
  Error decodeError;                   // "Unable to decode into struct, <why>": nothing was filled, copied or watched
  Error watchError;                    // "Unable to watch the configuration file <path>: <why>"
  std::unique_ptr<ConfigWatch> watch;  // none when no settings file exists
};

}  // namespace configs

// Finds and reads the settings file (creating one when there is none),
// applies the environment, fills GlobalConfigInstance, keeps a copy in the
// configuration directory and watches the file: a change stops the process
// with status 0 (exitOnConfigChange). The watch lives until the process ends;
// the result holds the errors only.
[[nodiscard]] configs::GlobalConfigSetup setupProcessGlobalConfig();

namespace configs {

// The settings file in the first of `dirs` that has one, trying the
// extensions json, toml, yaml, yml, properties, props, prop, hcl, tfvars,
// dotenv, env, ini and then the bare name; directories do not count.
std::optional<std::string> findGlobalConfigFile(const std::vector<std::string>& dirs);

// Logs "Configuration file was changed: %s\n" and asks the stop place
// (RequestStop) to end the process with status 0.
void exitOnConfigChange(const std::string& changedPath);

// setupProcessGlobalConfig with its directories, environment and change handler
// given. The watch stops when it is destroyed.
[[nodiscard]] GlobalConfigSetup setupGlobalConfig(const ConfigPaths& paths, const EnvLookup& env,
                                                  const ConfigWatch::ChangeHandler& onChange);

}  // namespace configs
}  // namespace velmora
