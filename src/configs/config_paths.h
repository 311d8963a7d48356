// Where the configuration files live. The fixed directories are the production
// defaults; tests point the process-wide paths at temporary folders.
#pragma once

#include <string>

#include "utils/error.h"

namespace velmora {

inline constexpr const char* kConfigDirectory = "/etc/tavix-gateway/velmora";
inline constexpr const char* kStateDirectory = "/var/lib/tavix-gateway/velmora";
inline constexpr const char* kGlobalConfigName = "velmora-interface-config";
inline constexpr const char* kGlobalConfigFile = "velmora-interface-config.yaml";
inline constexpr const char* kServiceConfigFile = "velmora-bindings.yaml";

struct ConfigPaths {
  std::string configDir = kConfigDirectory;
  std::string stateDir = kStateDirectory;
  // Empty: the process's current directory, with files named relative to it.
  std::string workingDir;

  // `name` in the working directory: the bare name when workingDir is empty.
  std::string inWorkingDir(const std::string& name) const;
  // The working directory as an absolute path.
  std::string absoluteWorkingDir() const;
};

// The paths every operation without a ConfigPaths argument uses.
ConfigPaths defaultConfigPaths();
// Replaces them; for tests, before anything reads them.
void setDefaultConfigPaths(ConfigPaths paths);

// Creates `path` and its missing parents (0755). An existing path, of any
// kind, is no error. Failures read "mkdir <path>: <reason>".
Error createRecursivePath(const std::string& path);

// The configuration directory, created when missing; "." when it cannot be
// created (after a warning).
std::string getConfigPath();
std::string getConfigPath(const ConfigPaths& paths);

namespace configs {
// `dir` joined with `name` ("dir/name").
std::string joinPath(const std::string& dir, const std::string& name);
// Creates a missing directory like GetConfigPath; false (after the warning
// "Could not create directory %s: %v") when that fails.
bool ensureConfigDir(const ConfigPaths& paths);
}  // namespace configs

}  // namespace velmora
