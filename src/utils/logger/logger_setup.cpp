/*
 * Wires the logger together at start-up: it reads error-report settings from the environment,
 * picks a log file, then gives the logger its layout, level, sinks and hook. setupProcessLogger
 * calls setupLogger with empty seams, so production and tests run the same steps. The file is only
 * chosen here; RotatingFile creates it and its directories at the first write.
 */
#include "utils/logger/logger_setup.h"

#include <sys/stat.h>

#include "utils/logger/formatter.h"
#include "utils/logger/writers.h"

extern char** environ;

namespace velmora::logger {
namespace {

constexpr std::string_view kTagPrefix = "SENTRY_TAGS_";

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// The first matching entry wins, and a missing variable gives the same empty string as an empty
// one. The size check keeps the index in range. With the name SENTRY_DSN (10 characters),
// "SENTRY_DSN=abc" has '=' at index 10 and yields "abc", while "SENTRY_DSN_X=1" has '_' there and
// is skipped.
std::string lookup(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return "";
}

}  // namespace

// Uses stat, so a symbolic link to a directory passes.
bool isWriteable(const std::string& path, StdLogger& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    out.println("Path doesn't exist");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.println("Path isn't a directory");
    return false;
  }
  if ((st.st_mode & S_IWUSR) == 0) {
    out.println("Write permission bit is not set on this file for user");
    return false;
  }
  return true;
}

std::filesystem::path chooseLogFile(const std::string& systemDir, const std::filesystem::path& workingDir,
                                    StdLogger& out) {
  if (isWriteable(systemDir, out)) return std::filesystem::path(systemDir) / kLogFileName;
  if (workingDir.empty()) return std::filesystem::path("./log") / kLogFileName;
  return workingDir / "log" / kLogFileName;
}

sentry::ClientOptions errorReportOptions(const std::string& organisation, const std::vector<std::string>& environment) {
  sentry::ClientOptions options;
  options.dsn = lookup(environment, "SENTRY_DSN");
  options.serverName = "tavix-feeding-logger-service";
  options.release = "1.0.0";
  options.environment = "production";
  // "SENTRY_TAGS_region=eu" has its first '=' at 18, so the name is the 6 characters after the 12
  // of the prefix and the value starts at 19. The prefix holds no '=', so the subtraction cannot
  // wrap. An entry with '=' at 12 has an empty tag name and is skipped.
  for (const auto& entry : environment) {
    auto eq = entry.find('=');
    if (!entry.starts_with(kTagPrefix) || eq == std::string::npos || eq == kTagPrefix.size()) continue;
    options.tags[entry.substr(kTagPrefix.size(), eq - kTagPrefix.size())] = entry.substr(eq + 1);
  }
  // The configured organisation wins over a SENTRY_TAGS_organisation variable.
  options.tags["organisation"] = organisation;
  return options;
}

Result<LoggerSetup> setupLogger(const LoggerSettings& settings, const SetupSeams& seams) {
  Logger& logger = seams.logger ? *seams.logger : velmora::log();
  StdLogger& stdLog = seams.stdLog ? *seams.stdLog : logger::stdLog();
  std::vector<std::string> environment = seams.environment ? *seams.environment : processEnvironment();

  LoggerSetup setup;
  // The first client is created before the logger is touched, so a rejected DSN returns with
  // layout, level and sinks as they were.
  sentry::ClientOptions options = errorReportOptions(settings.sentryOrganisation, environment);
  auto processClient = sentry::Client::create(options, seams.transport);
  if (!processClient) return velmora::Error("Failed to set up Sentry: " + processClient.error().message());
  setup.processClient = processClient.value();

  setup.logFile = chooseLogFile(seams.systemLogDir, seams.workingDir, stdLog);
  logger.setFormatter(fullTimestampFormatter());
  logger.setLevel(settings.debugMode ? Level::Debug : Level::Info);

  RotatingFileOptions fileOptions = seams.file;
  fileOptions.filename = setup.logFile;
  setup.file = std::make_shared<RotatingFile>(std::move(fileOptions));
  std::shared_ptr<Writer> stderrOut = seams.stderrOut ? seams.stderrOut : stderrWriter();
  logger.setOutput(std::make_shared<MultiWriter>(std::vector<std::shared_ptr<Writer>>{stderrOut, setup.file}));

  // A second client from the same options: it has its own queue, repeat memory and rate limits,
  // shared with nothing that goes through processClient.
  auto hookClient = sentry::Client::create(options, seams.transport);
  if (!hookClient) return velmora::Error("Failed to create the Sentry hook: " + hookClient.error().message());
  setup.hook = std::make_shared<sentry::SentryHook>(hookClient.value());
  logger.addHook(setup.hook);
  return setup;
}

}  // namespace velmora::logger

namespace velmora {

// The static pointer is deliberately not freed, so static destruction at exit does not release
// this reference to the client.
Error setupProcessLogger(const LoggerSettings& settings) {
  auto setup = logger::setupLogger(settings, {});
  if (!setup) return setup.error();
  // Both clients live as long as the process; the hook's is held by log().
  static auto* processClient = new std::shared_ptr<logger::sentry::Client>();
  *processClient = setup->processClient;
  return Error();
}

}  // namespace velmora
