/*
 * Answers lookups from three layers, the environment before the settings file before the defaults,
 * and gives the set of values to save from the last two. The layers are filled separately and
 * combined at lookup, so they may be set up in any order.
 */
#include "configs/settings_store.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "utils/file_read.h"

namespace velmora::configs {

EnvLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, since a later change to the environment may invalidate the pointer from
    // getenv.
    return std::string(value);
  };
}

void SettingsStore::setDefault(const std::string& key, SettingValue value) { defaults_[key] = std::move(value); }

Error SettingsStore::readFile(const std::string& path) {
  // Cleared before anything can fail, so a failed second read does not leave values of an earlier
  // file behind.
  file_.clear();
  filePath_ = path;
  auto text = readRegularFile(path);
  if (!text) return text.error();
  auto document = parseFirstYamlDocument(text.value());
  const std::string prefix = "While parsing config: " + path + ": ";
  if (!document) return Error(prefix + document.error().message());
  // An empty file, or one holding just null, is valid and means no settings.
  if (!document->has_value() || (**document)->kind == YamlNode::Kind::Null) return Error();
  const YamlNode& root = ***document;
  if (root.kind != YamlNode::Kind::Mapping) {
    return Error(prefix + root.where() + ": expected a mapping of settings, found " + std::string(root.kindName()));
  }
  auto settings = settingFromYaml(root);
  if (!settings) return Error(prefix + settings.error().message());
  file_ = std::move(settings->map);
  return Error();
}

void SettingsStore::enableEnvironment(EnvLookup lookup) { env_ = std::move(lookup); }

std::string SettingsStore::envName(const std::string& key) {
  std::string name = key;
  for (char& c : name) {
    c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// The key must be given in lower case to match the file layer, whose keys were lower-cased on
// reading. A value from the environment comes back as a text, even "30" or "true", so converting
// it is up to the caller.
std::optional<SettingsStore::Found> SettingsStore::find(const std::string& key) const {
  if (env_) {
    std::string name = envName(key);
    auto value = (*env_)(name);
    if (value && !value->empty()) return Found{SettingValue::ofText(*value), "environment variable " + name};
  }
  if (auto it = file_.find(key); it != file_.end() && it->second.kind != SettingValue::Kind::Null) {
    return Found{it->second, filePath_};
  }
  if (auto it = defaults_.find(key); it != defaults_.end()) return Found{it->second, "default"};
  return std::nullopt;
}

std::map<std::string, SettingValue> SettingsStore::persistedSettings() const {
  std::map<std::string, SettingValue> out = defaults_;
  for (const auto& [key, value] : file_) {
    // Skipping null lets the default copied above stand.
    if (value.kind != SettingValue::Kind::Null) out[key] = value;
  }
  return out;
}

}  // namespace velmora::configs
