#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "configs/config_logger.h"
#include "configs/configs.h"
#include "configs/global_config_decode.h"
#include "utils/file_write.h"
#include "utils/stop_signals.h"

namespace velmora {

namespace configs {

namespace {

const char* const kExtensions[] = {"json", "toml", "yaml",   "yml",    "properties", "props",
                                   "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

// Copies the gateway writes hold passwords: readable by the owner only.
constexpr mode_t kSettingsFileMode = 0600;

bool isExistingFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Keeps a copy of the settings in the configuration directory. When that
// directory is missing, the settings file in use is rewritten in full instead.
void ensureCopyInConfigDir(const ConfigPaths& paths, const std::string& text,
                           const std::optional<std::string>& fileInUse, const std::vector<std::string>& searchDirs) {
  auto failure = writeNewFile(joinPath(paths.configDir, kGlobalConfigFile), text, kSettingsFileMode);
  if (!failure || failure->code != ENOENT) return;
  std::optional<std::string> target = fileInUse ? fileInUse : findGlobalConfigFile(searchDirs);
  if (!target) return;
  if (auto rewrite = replaceFile(*target, text, kSettingsFileMode)) {
    log().errorf("Failed to write config file: %s", rewrite->message.c_str());
  }
}

}  // namespace

std::optional<std::string> findGlobalConfigFile(const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs) {
    for (const char* ext : kExtensions) {
      std::string path = joinPath(dir, std::string(kGlobalConfigName) + "." + ext);
      if (isExistingFile(path)) return path;
    }
    std::string bare = joinPath(dir, kGlobalConfigName);
    if (isExistingFile(bare)) return bare;
  }
  return std::nullopt;
}

void exitOnConfigChange(const std::string& changedPath) {
  // The watch goes on until the process ends: one line for the first change only.
  static std::atomic<bool> noticed{false};
  if (noticed.exchange(true)) return;
  log().infof("Configuration file was changed: %s\n", changedPath.c_str());
  requestStop(StopRequest{0, logger::Level::Info, {}});
}

GlobalConfigSetup setupGlobalConfig(const ConfigPaths& paths, const EnvLookup& env,
                                    const ConfigWatch::ChangeHandler& onChange) {
  SettingsStore store;
  registerGlobalDefaults(store);
  const std::vector<std::string> searchDirs = {paths.configDir, paths.absoluteWorkingDir()};

  const std::optional<std::string> found = findGlobalConfigFile(searchDirs);
  // Settings that could not be read are never written anywhere: a copy or a
  // rewrite would replace them with the defaults.
  bool settingsRead = true;
  if (found) {
    if (Error error = store.readFile(*found)) {
      log().errorf("Error reading configuration file: %s", error.message().c_str());
      settingsRead = false;
    } else {
      log().infof("Use configuration file: %s", found->c_str());
    }
  } else {
    log().infof("Configuration file not found. Create a new one.");
    std::string name = paths.inWorkingDir(kGlobalConfigFile);
    if (auto failure = writeNewFile(name, renderSettingsYaml(store.persistedSettings()), kSettingsFileMode)) {
      log().errorf("Error creating configuration file: %s", failure->message.c_str());
    } else {
      log().infof("New configuration file created: %s", name.c_str());
    }
  }

  store.enableEnvironment(env);
  auto decoded = decodeGlobalConfig(store);
  GlobalConfigSetup setup;
  if (!decoded) {
    setup.decodeError = Error("Unable to decode into struct, " + decoded.error().message(), decoded.error());
    return setup;
  }
  globalConfigInstance = decoded.value();

  if (globalConfigInstance.testMode) log().infof("Test-Mode enabled!");
  if (globalConfigInstance.traceMode) log().infof("Trace-Mode enabled!");

  // Failures here show later, where the directories are used.
  (void)createRecursivePath(paths.stateDir);
  (void)createRecursivePath(paths.configDir);

  if (settingsRead) {
    ensureCopyInConfigDir(paths, renderSettingsYaml(store.persistedSettings()), found, searchDirs);
  }

  std::optional<std::string> watched = found ? found : findGlobalConfigFile(searchDirs);
  if (!watched) return setup;
  auto watch = ConfigWatch::start(*watched, onChange);
  if (!watch) {
    // Without the watch a changed settings file would go unnoticed.
    setup.watchError =
        Error("Unable to watch the configuration file " + *watched + ": " + watch.error().message(), watch.error());
    return setup;
  }
  setup.watch = std::move(watch.value());
  return setup;
}

}  // namespace configs

configs::GlobalConfigSetup setupProcessGlobalConfig() {
  // The watch lives until the process ends.
  static std::unique_ptr<configs::ConfigWatch> watch;
  auto setup =
      configs::setupGlobalConfig(defaultConfigPaths(), configs::processEnvironment(), configs::exitOnConfigChange);
  watch = std::move(setup.watch);
  return setup;
}

}  // namespace velmora
