// The layered store behind the connection settings: built-in defaults, the
// settings file, and environment variables named after the keys.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "configs/setting_value.h"
#include "utils/error.h"

namespace velmora::configs {

// Looks up an environment variable; no value when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
EnvLookup processEnvironment();

class SettingsStore {
 public:
  // A value found for a key, and where it came from ("environment variable
  // MQTT_BROKER", the file's path, "default").
  struct Found {
    SettingValue value;
    std::string source;
  };

  void setDefault(const std::string& key, SettingValue value);

  // Reads `path` as YAML into the file layer (keys lower-cased). On an error
  // the file layer stays empty. Syntax errors read "While parsing config: ...".
  Error readFile(const std::string& path);

  // Turns the environment layer on: a key's variable is the key in upper case
  // with "." replaced by "_"; a variable set to the empty text counts as unset.
  void enableEnvironment(EnvLookup lookup);

  // The environment variable, else the file's value, else the default. Null
  // file values count as absent.
  std::optional<Found> find(const std::string& key) const;

  // What is written when the settings are saved: each key of the defaults and
  // of the file with the file's value, else the default. Environment values
  // are never written.
  std::map<std::string, SettingValue> persistedSettings() const;

  static std::string envName(const std::string& key);

 private:
  std::map<std::string, SettingValue> defaults_;
  std::map<std::string, SettingValue> file_;
  std::string filePath_;
  std::optional<EnvLookup> env_;
};

}  // namespace velmora::configs
