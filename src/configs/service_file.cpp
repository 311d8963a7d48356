#include "configs/service_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "configs/service_config_yaml.h"
#include "utils/file_read.h"
#include "utils/file_write.h"

namespace velmora {

namespace {

bool reportedMissing(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

void printLine(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string getServiceFile() { return getServiceFile(defaultConfigPaths()); }

std::string getServiceFile(const ConfigPaths& paths) {
  const std::string fallback = paths.inWorkingDir(kServiceConfigFile);
  if (!configs::ensureConfigDir(paths)) return fallback;
  const std::string candidate = configs::joinPath(paths.configDir, kServiceConfigFile);
  if (!reportedMissing(candidate)) return candidate;
  // Only a file that can be created there is to be there.
  int fd;
  do {
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fallback;
  ::unlink(candidate.c_str());
  ::close(fd);
  return candidate;
}

std::pair<ServiceConfig, Error> loadConfig() { return loadConfig(defaultConfigPaths()); }

std::pair<ServiceConfig, Error> loadConfig(const ConfigPaths& paths) {
  ServiceConfig config = defaultConfig();
  const std::string path = getServiceFile(paths);
  if (reportedMissing(path)) {
    printLine("Configuration file not found. Creating the default configuration.\n");
    Error error = saveConfig(path, config);
    return {std::move(config), std::move(error)};
  }
  bool opened = false;
  // Read as the parse goes: a large file is never in memory whole.
  auto file = RegularFileBuffer::open(path, &opened);
  if (!file) {
    const Error& cause = file.error();
    // A file that opens but cannot be read (a directory) fails while decoding.
    std::string prefix = opened ? "error decoding yaml file: " : "error opening configuration file: ";
    return {std::move(config), Error(prefix + cause.message(), cause)};
  }
  std::istream in(file->get());
  configs::ServiceConfigRead read = configs::readServiceConfig(in, config);
  Error cause;
  if ((*file)->error()) {
    // The text ended early: what was read of it is no verdict on the file.
    cause = (*file)->error();
  } else if (read.syntax) {
    // Not YAML at all (or aliases past the bound): the error names the file.
    cause = Error(path + ": " + read.syntax.message(), read.syntax);
  } else if (read.noDocument) {
    cause = Error("EOF");
  } else {
    cause = std::move(read.decode);
  }
  if (cause) return {std::move(config), Error("error decoding yaml file: " + cause.message(), cause)};
  return {std::move(config), Error()};
}

Error saveConfig(const std::string& path, const ServiceConfig& config) {
  const std::string text = configs::renderServiceConfig(config);
  if (auto failure = replaceFile(path, text, 0666)) {
    Error cause(failure->message);
    if (failure->step == WriteFailure::Step::Open) {
      return Error("error creating file: " + cause.message(), cause);
    }
    return Error("error encoding yaml file: " + cause.message(), cause);
  }
  printLine("default configuration was created in " + path + ".\n");
  return Error();
}

namespace configs {

bool setupServiceConfig(const ConfigPaths& paths) {
  auto [config, error] = loadConfig(paths);
  if (error) {
    printLine("error loading configuration: " + error.message() + "\n");
    serviceConfigInstance.reset();
    return false;
  }
  serviceConfigInstance = std::move(config);
  return true;
}

}  // namespace configs

bool setupProcessServiceConfig() { return configs::setupServiceConfig(defaultConfigPaths()); }

}  // namespace velmora
