// setupProcessLogger: the log file choice, the layout and level it gives the
// logger, both sinks, and the error-report hook.
#include "utils/logger/logger_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "memory_writer.h"
#include "support/sentry_receiver.h"

namespace velmora::logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MemoryWriter;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::string kStdLogTime = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
const std::string kLineTime = R"(time="\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}" )";

class LoggerSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-setup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "work");
    seams_.systemLogDir = (root_ / "var-log").string() + "/";
    seams_.workingDir = root_ / "work";
    seams_.logger = &logger_;
    seams_.stdLog = &stdLog_;
    seams_.stderrOut = stderr_;
    seams_.environment = std::vector<std::string>{};
    logger_.setErrorOutput(errors_);
  }
  void TearDown() override {
    ::chmod(root_.c_str(), 0755);
    fs::remove_all(root_);
  }

  fs::path root_;
  Logger logger_;
  std::shared_ptr<MemoryWriter> stdLogOut_ = std::make_shared<MemoryWriter>();
  StdLogger stdLog_{stdLogOut_};
  std::shared_ptr<MemoryWriter> stderr_ = std::make_shared<MemoryWriter>();
  std::shared_ptr<MemoryWriter> errors_ = std::make_shared<MemoryWriter>();
  SetupSeams seams_;
};

TEST_F(LoggerSetupTest, IsWriteableNeedsAnExistingDirectoryWithTheOwnerWriteBit) {
  fs::create_directories(root_ / "open");
  fs::create_directories(root_ / "closed");
  ::chmod((root_ / "closed").c_str(), 0555);
  std::ofstream(root_ / "file") << "x";
  struct Case {
    fs::path path;
    bool writeable;
    std::string line;
  };
  const Case cases[] = {
      {root_ / "open", true, ""},
      {root_ / "missing", false, "Path doesn't exist"},
      {root_ / "file" / "below", false, "Path doesn't exist"},
      {root_ / "file", false, "Path isn't a directory"},
      {root_ / "closed", false, "Write permission bit is not set on this file for user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = std::make_shared<MemoryWriter>();
    StdLogger log(out);
    EXPECT_EQ(isWriteable(c.path.string(), log), c.writeable);
    if (c.line.empty()) {
      EXPECT_EQ(out->text(), "");
    } else {
      EXPECT_TRUE(std::regex_match(out->text(), std::regex(kStdLogTime + c.line + "\n"))) << out->text();
    }
  }
}

TEST_F(LoggerSetupTest, WithoutTheSystemDirectoryLinesGoToStderrAndTheWorkingDirectoryLog) {
  LoggerSettings config;
  auto setup = setupLogger(config, seams_);
  ASSERT_TRUE(setup) << setup.error().message();
  fs::path file = root_ / "work" / "log" / "tavix-feeding-logger.log";
  EXPECT_EQ(setup->logFile, file);
  EXPECT_TRUE(std::regex_match(stdLogOut_->text(), std::regex(kStdLogTime + "Path doesn't exist\n")));
  EXPECT_FALSE(fs::exists(file.parent_path()));  // made by the first line

  logger_.infof("Starting Velmora Feeding Interface");
  logger_.debugf("Found system: %s", "ns=3;s=x");  // debug_mode is off
  logger_.warnf("✗ Failed to resolve path %s", "a/b");
  logger_.infof("Starting");
  std::string lines = stderr_->text();
  EXPECT_EQ(readFile(file), lines);
  EXPECT_TRUE(std::regex_match(
      lines,
      std::regex(kLineTime + R"(level=info msg="Starting Velmora Feeding Interface"\n)" + kLineTime +
                 R"(level=warning msg="✗ Failed to resolve path a/b"\n)" + kLineTime + "level=info msg=Starting\n")))
      << lines;
  EXPECT_EQ(errors_->text(), "");
  // Without SENTRY_DSN the warning's report was built and dropped.
  EXPECT_EQ(setup->hook->client().stats().dropped, 1u);
}

TEST_F(LoggerSetupTest, DebugModeSetsTheLevel) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    LoggerSettings config;
    config.debugMode = debug;
    ASSERT_TRUE(setupLogger(config, seams_));
    EXPECT_EQ(logger_.level(), debug ? Level::Debug : Level::Info);
  }
}

TEST_F(LoggerSetupTest, AWriteableSystemDirectoryHoldsTheLogFile) {
  fs::create_directories(seams_.systemLogDir);
  auto setup = setupLogger(LoggerSettings{}, seams_);
  ASSERT_TRUE(setup);
  logger_.infof("here");
  EXPECT_EQ(stdLogOut_->text(), "");
  EXPECT_NE(readFile(fs::path(seams_.systemLogDir) / "tavix-feeding-logger.log").find("msg=here"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "work" / "log"));
}

TEST_F(LoggerSetupTest, ALogFileThatCannotBeOpenedIsReportedAfterEveryLine) {
  fs::create_directories(seams_.systemLogDir);
  // Writeable by its mode bits, yet the file cannot be made (root ignores modes,
  // so the file is a link into a directory that does not exist).
  fs::create_symlink(root_ / "nowhere" / "file", fs::path(seams_.systemLogDir) / "tavix-feeding-logger.log");
  ASSERT_TRUE(setupLogger(LoggerSettings{}, seams_));
  logger_.infof("first");
  logger_.infof("second");
  std::string reason =
      "can't open new logfile: open " + seams_.systemLogDir + "tavix-feeding-logger.log: no such file or directory";
  EXPECT_EQ(errors_->text(), "Failed to write to log, " + reason + "\nFailed to write to log, " + reason + "\n");
  EXPECT_NE(stderr_->text().find("msg=second"), std::string::npos);  // standard error still gets the lines
}

TEST_F(LoggerSetupTest, WarningsAndErrorsAreReportedWithTheConfiguredTags) {
  velmora::testing::SentryReceiver receiver;
  seams_.environment = std::vector<std::string>{"SENTRY_DSN=" + receiver.dsn("setupkey", "7"), "SENTRY_TAGS_site=north",
                                                "SENTRY_TAGSX=ignored", "HOME=/root"};
  LoggerSettings config;
  config.sentryOrganisation = "acme";
  auto setup = setupLogger(config, seams_);
  ASSERT_TRUE(setup) << setup.error().message();
  logger_.infof("not reported");
  logger_.warnf("Command for system %d rejected", 3);
  logger_.errorf("Failed to publish");
  ASSERT_TRUE(setup->hook->client().flush(60s));
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto warning = velmora::testing::envelopeEvent(requests[0].body);
  auto error = velmora::testing::envelopeEvent(requests[1].body);
  EXPECT_EQ(warning["level"], "warning");
  EXPECT_EQ(warning["message"], "Command for system 3 rejected");
  EXPECT_EQ(error["level"], "error");
  EXPECT_EQ(error["message"], "Failed to publish");
  EXPECT_EQ(error["tags"], (nlohmann::json{{"organisation", "acme"}, {"site", "north"}}));
  EXPECT_EQ(error["server_name"], "tavix-feeding-logger-service");
  EXPECT_EQ(requests[0].path, "/api/7/envelope/");
  EXPECT_NE(requests[0].headers.at("x-sentry-auth").find("sentry_key=setupkey"), std::string::npos);
  // The key shows in no line.
  EXPECT_EQ(stderr_->text().find("setupkey"), std::string::npos);
}

TEST_F(LoggerSetupTest, AnInvalidDsnFailsBeforeTheLoggerChanges) {
  seams_.environment = std::vector<std::string>{"SENTRY_DSN=https://SECRETKEY@sentry.example.com"};
  auto before = std::make_shared<MemoryWriter>();
  logger_.setOutput(before);
  auto setup = setupLogger(LoggerSettings{}, seams_);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().message(), "Failed to set up Sentry: invalid DSN: missing project id");
  logger_.infof("unchanged");
  EXPECT_NE(before->text().find("msg=unchanged"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "work" / "log"));
}

// The process's set-up returns the line the start-up prints before it ends
// with status 1.
TEST(SetupLoggerProcess, AnInvalidDsnIsReturned) {
  ::setenv("SENTRY_DSN", "ftp://SECRETKEY@sentry.example.com/1", 1);
  Error failed = setupProcessLogger(LoggerSettings{});
  ::unsetenv("SENTRY_DSN");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.message(), "Failed to set up Sentry: invalid DSN: scheme must be http or https");
}

}  // namespace
}  // namespace velmora::logger
