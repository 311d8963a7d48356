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

namespace velmora {

// Finds and reads the settings file (creating one when there is none),
// applies the environment, fills GlobalConfigInstance, keeps a copy in the
// configuration directory and watches the file: a change ends the process with
// status 0. Ends the process with status 1 when a value cannot be converted or
// the watch cannot be made.
void SetupGlobalConfig();

namespace configs {

// The settings file in the first of `dirs` that has one, trying the
// extensions json, toml, yaml, yml, properties, props, prop, hcl, tfvars,
// dotenv, env, ini and then the bare name; directories do not count.
std::optional<std::string> findGlobalConfigFile(const std::vector<std::string>& dirs);

// Logs "Configuration file was changed: %s\n" and ends the process with status 0.
void exitOnConfigChange(const std::string& changedPath);

// SetupGlobalConfig with its directories, environment and change handler
// given. Returns the running watch (none when no settings file exists); the
// watch stops when it is destroyed.
std::unique_ptr<ConfigWatch> setupGlobalConfig(const ConfigPaths& paths, const EnvLookup& env,
                                               const ConfigWatch::ChangeHandler& onChange);

}  // namespace configs
}  // namespace velmora
