// setupProcessLogger: gives the shared logger its layout, level and sinks (standard
// error, then the rotating log file) and attaches the error-report hook.
// Runs once at start-up, after the connection settings are loaded.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/logger/log.h"
#include "utils/logger/rotating_file.h"
#include "utils/logger/sentry/client.h"
#include "utils/logger/sentry/sentry_hook.h"
#include "utils/logger/std_log.h"

namespace velmora {

// What the logger takes from the connection settings.
struct LoggerSettings {
  bool debugMode = false;          // debug lines too
  std::string sentryOrganisation;  // the "organisation" tag of error reports
};

// An error when the error-report client cannot be set up (an invalid
// SENTRY_DSN): the line the start-up prints (plain logger) before it ends
// with status 1. The logger is then left unchanged.
Error setupProcessLogger(const LoggerSettings& settings);

}  // namespace velmora

namespace velmora::logger {

inline constexpr const char* kSystemLogDir = "/var/log/tavix-feeding-logger/";
inline constexpr const char* kLogFileName = "tavix-feeding-logger.log";

// True when `path` is a directory with the owner's write bit (0200) set.
// Otherwise writes why through `out` ("Path doesn't exist", "Path isn't a
// directory", "Write permission bit is not set on this file for user").
bool isWriteable(const std::string& path, StdLogger& out = stdLog());

// The log file in `systemDir` when isWriteable says so, else in the log
// subdirectory of `workingDir` ("./log/" when empty), which is not examined.
std::filesystem::path chooseLogFile(const std::string& systemDir, const std::filesystem::path& workingDir,
                                    StdLogger& out);

// The error-report options: server name, release, environment, and the tags
// from SENTRY_TAGS_<name> variables of `environment` ("NAME=value" entries)
// plus "organisation". The DSN comes from SENTRY_DSN.
sentry::ClientOptions errorReportOptions(const std::string& organisation, const std::vector<std::string>& environment);

// What tests replace; defaults are the production ones.
struct SetupSeams {
  std::string systemLogDir = kSystemLogDir;
  std::filesystem::path workingDir;                     // empty: "./"
  Logger* logger = nullptr;                             // nullptr: velmora::log()
  StdLogger* stdLog = nullptr;                          // nullptr: stdLog()
  std::optional<std::vector<std::string>> environment;  // nullopt: the process's
  std::shared_ptr<Writer> stderrOut;                    // nullptr: standard error
  std::shared_ptr<sentry::HttpTransport> transport;     // nullptr: libcurl
  RotatingFileOptions file;                             // filename is chosen here
};

struct LoggerSetup {
  std::filesystem::path logFile;
  std::shared_ptr<RotatingFile> file;
  std::shared_ptr<sentry::Client> processClient;  // the process-wide client
  std::shared_ptr<sentry::SentryHook> hook;       // with a client of its own
};

// The steps of setupProcessLogger. A failure returns the line the plain logger
// writes before the process ends; the logger is then left unchanged when the
// error-report client failed.
Result<LoggerSetup> setupLogger(const LoggerSettings& settings, const SetupSeams& seams);

}  // namespace velmora::logger
