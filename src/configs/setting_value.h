// A value of the connection-settings file, typed the way a YAML reader types
// it, so it can be converted leniently and written back as it was read.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "configs/yaml_scalar.h"
#include "configs/yaml_tree.h"

namespace velmora::configs {

struct SettingValue {
  enum class Kind { Null, Bool, Integer, Float, Text, List, Map };

  Kind kind = Kind::Null;
  bool boolean = false;
  YamlInteger integer;
  double floating = 0;
  std::string text;
  std::vector<SettingValue> list;
  std::map<std::string, SettingValue> map;  // keys lower-cased, sorted

  static SettingValue ofText(std::string value);
  static SettingValue ofBool(bool value);

  // "a text", "a bool", "an integer", "a number", "a list", "a mapping", "null"
  std::string kindName() const;
};

// A YAML node as a setting; mapping keys are lower-cased, as settings keys are
// matched without regard to letter case.
Result<SettingValue> settingFromYaml(const YamlNode& node);

// The settings as a YAML document: one "key: value" line per key in
// alphabetical order; nested mappings and lists indented by four spaces.
// Null values are left out.
std::string renderSettingsYaml(const std::map<std::string, SettingValue>& settings);

}  // namespace velmora::configs
