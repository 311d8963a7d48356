// Temporary directories and small file helpers for the configuration tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "configs/config_paths.h"
#include "configs/settings_store.h"

namespace velmora::configs::testing {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-configs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

inline mode_t permissions(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A directory that cannot be created: its parent is a dangling symbolic link.
inline std::string uncreatableDir(const TempDir& root) {
  std::filesystem::create_symlink(root / "nowhere", root / "dangling");
  return root / "dangling/velmora";
}

// An environment made of a map.
inline EnvLookup environment(const std::map<std::string, std::string>& vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A mapping key `key` whose value is a small YAML "billion laughs": `levels`
// lines of ten aliases each to the line before, so the last one stands for
// 10^levels leaves. With `levels` 6 it is about 300 bytes.
inline std::string aliasBomb(const std::string& key, int levels) {
  std::string text = key + ":\n  l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= levels; ++level) {
    const std::string name = "l" + std::to_string(level), before = "*l" + std::to_string(level - 1);
    text += "  " + name + ": &" + name + " [";
    for (int i = 0; i < 10; ++i) text += (i ? ", " : "") + before;
    text += "]\n";
  }
  return text;
}

// The settings file the gateway writes with all defaults.
inline constexpr const char* kDefaultSettingsText =
    "debug_mode: false\n"
    "mqtt_broker: \"\"\n"
    "mqtt_client_id: \"\"\n"
    "mqtt_password: \"\"\n"
    "mqtt_tls_enabled: false\n"
    "mqtt_username: \"\"\n"
    "opcua_ip_address: localhost\n"
    "opcua_password: \"\"\n"
    "opcua_port: \"4840\"\n"
    "opcua_tls_enabled: false\n"
    "opcua_username: \"\"\n"
    "sentry_organisation: \"\"\n"
    "test_mode: false\n"
    "trace_mode: false\n";

}  // namespace velmora::configs::testing
