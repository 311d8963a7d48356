/*
 * Holds the process-wide paths behind a mutex and finds or creates the directories they name.
 * Callers get their own copy of the paths, so a later replacement does not reach them.
 */
#include "configs/config_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "configs/config_logger.h"
#include "utils/system_error.h"

namespace velmora {

namespace {

std::mutex& pathsMutex() {
  static std::mutex m;
  return m;
}
ConfigPaths& processPaths() {
  static ConfigPaths paths;
  return paths;
}

}  // namespace

std::string ConfigPaths::inWorkingDir(const std::string& name) const {
  return workingDir.empty() ? name : configs::joinPath(workingDir, name);
}

// Normalising "." leaves a trailing slash: in /data the path becomes "/data/." and then "/data/".
// joinPath copes with that and adds no second slash.
std::string ConfigPaths::absoluteWorkingDir() const {
  std::error_code ec;
  auto dir = std::filesystem::absolute(workingDir.empty() ? "." : workingDir, ec);
  if (ec) return workingDir.empty() ? "." : workingDir;
  return dir.lexically_normal().string();
}

ConfigPaths defaultConfigPaths() {
  std::lock_guard lock(pathsMutex());
  return processPaths();
}

void setDefaultConfigPaths(ConfigPaths paths) {
  std::lock_guard lock(pathsMutex());
  processPaths() = std::move(paths);
}

Error createRecursivePath(const std::string& given) {
  // Without trailing slashes removed, the parent of "a/b/" would be "a/b", the same directory, and
  // the mkdir after the recursion would fail because it exists.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return Error();
  std::string parent = std::filesystem::path(path).parent_path().string();
  // Ends the recursion: a bare relative name has an empty parent, and "/" is its own parent. With
  // only /a present, "/a/b/c" creates /a/b first, then /a/b/c.
  if (!parent.empty() && parent != path) {
    if (Error error = createRecursivePath(parent)) return error;
  }
  int result;
  do {
    result = ::mkdir(path.c_str(), 0755);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Error(systemErrorText("mkdir", path, errno));
  return Error();
}

std::string getConfigPath() { return getConfigPath(defaultConfigPaths()); }

std::string getConfigPath(const ConfigPaths& paths) { return configs::ensureConfigDir(paths) ? paths.configDir : "."; }

namespace configs {

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool ensureConfigDir(const ConfigPaths& paths) {
  struct stat info {};
  // Only ENOENT leads to creation; a directory that stat cannot examine for another reason counts
  // as present.
  if (::stat(paths.configDir.c_str(), &info) == 0 || errno != ENOENT) return true;
  if (Error error = createRecursivePath(paths.configDir)) {
    log().warnf("Could not create directory %s: %s", paths.configDir.c_str(), error.message().c_str());
    return false;
  }
  return true;
}

}  // namespace configs

}  // namespace velmora
