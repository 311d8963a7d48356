// Where the bindings file lives, loading and creating it, and the plain lines
// the load prints.
#include "configs/service_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "config_test_support.h"
#include "configs/config_paths.h"
#include "configs/service_config_yaml.h"

namespace velmora {
namespace {

using configs::testing::exists;
using configs::testing::permissions;
using configs::testing::readFile;
using configs::testing::TempDir;
using configs::testing::writeFile;
using ::testing::HasSubstr;

// Exercises finding, creating, loading and saving the bindings file inside a temporary directory
// tree. The constructor creates only the working directory; the config and state directories are
// just named, so a test that needs an existing config directory creates it first. Tests put a
// file, link or pipe where inConfigDir() points, run load(), and compare the returned config and
// error with the text left in printed_. The last tests go through the setup functions instead,
// which share the process-wide serviceConfigInstance.
class BindingsFile : public ::testing::Test {
 protected:
  BindingsFile() {
    std::filesystem::create_directory(root_ / "work");
    paths_.configDir = root_ / "etc/velmora";
    paths_.stateDir = root_ / "var/lib/velmora";
    paths_.workingDir = root_ / "work";
  }

  std::string inConfigDir() const { return paths_.configDir + "/velmora-bindings.yaml"; }
  std::string inWorkingDir() const { return paths_.workingDir + "/velmora-bindings.yaml"; }

  // LoadConfig with its standard output and standard error captured.
  std::pair<ServiceConfig, Error> load() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = loadConfig(paths_);
    // Fetching the text also ends the capture. GoogleTest allows one capture per stream at a time,
    // so both must be ended before a test calls load() again.
    printed_ = ::testing::internal::GetCapturedStdout();
    logged_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  TempDir root_;
  ConfigPaths paths_;
  // Holds the output of the latest load() only, so a second load in the same test can be checked
  // for printing nothing.
  std::string printed_;
  std::string logged_;
};

TEST_F(BindingsFile, MissingFileIsCreatedInTheConfigDirFromTheDefaults) {
  ::umask(022);
  auto [config, error] = load();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(printed_,
            "Configuration file not found. Creating the default configuration.\n"
            "default configuration was created in " +
                inConfigDir() + ".\n");
  EXPECT_EQ(readFile(inConfigDir()), configs::renderServiceConfig(defaultConfig()));
  // Depends on the umask set at the start of the test: 022 takes write permission from group and
  // others. An inherited umask such as 077 could give a different mode.
  EXPECT_EQ(permissions(inConfigDir()), 0644u);
  // The defaults hold two value bindings, so the load that creates the file also returns its
  // content.
  EXPECT_EQ(config.publishValueBindings.size(), 2u);
  EXPECT_FALSE(exists(inWorkingDir()));

  // The next load reads it and prints nothing.
  writeFile(inConfigDir(), "systemMapping:\n  Silo1: 1\n");
  auto [again, error2] = load();
  ASSERT_FALSE(error2);
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(again.systemMapping.at("Silo1"), 1);
}

TEST_F(BindingsFile, WithoutConfigDirTheWorkingDirIsUsedAfterAWarning) {
  paths_.configDir = configs::testing::uncreatableDir(root_);
  ::testing::internal::CaptureStderr();
  // The two lookups fall back differently: the file is named under paths_.workingDir, while
  // getConfigPath answers with the relative ".".
  EXPECT_EQ(getServiceFile(paths_), inWorkingDir());
  EXPECT_EQ(getConfigPath(paths_), ".");
  std::string warnings = ::testing::internal::GetCapturedStderr();
  // Matching stops after "mkdir ", which leaves the rest of the warning open.
  EXPECT_THAT(warnings, HasSubstr("Could not create directory " + paths_.configDir + ": mkdir "));

  auto [config, error] = load();
  ASSERT_FALSE(error);
  EXPECT_TRUE(exists(inWorkingDir()));
}

TEST_F(BindingsFile, ConfigDirWhereNoFileCanBeCreatedFallsBackToTheWorkingDir) {
  std::filesystem::create_directories(paths_.configDir);
  // A dangling link where the file would be: examining it reports it missing,
  // creating it follows the link into a missing directory and fails.
  std::filesystem::create_symlink(root_ / "missing/velmora-bindings.yaml", inConfigDir());
  // The directory exists here, so only the choice of file moves to the working directory;
  // getConfigPath still answers with the config directory.
  EXPECT_EQ(getServiceFile(paths_), inWorkingDir());
  EXPECT_EQ(getConfigPath(paths_), paths_.configDir);
  // The probe leaves nothing behind in a directory where it succeeds.
  std::filesystem::remove(inConfigDir());
  EXPECT_EQ(getServiceFile(paths_), inConfigDir());
  // A leftover empty file would do harm: the next load would find it and fail with EOF instead of
  // creating the defaults.
  EXPECT_FALSE(exists(inConfigDir()));
}

TEST_F(BindingsFile, FailuresCarryTheirMessages) {
  struct Case {
    std::string name;
    // Receives the path of the bindings file, where nothing exists yet, and puts the faulty object
    // there.
    std::function<void(const std::string& path)> prepare;
    std::string message;  // "PATH" stands for the bindings file's path
  };
  const std::vector<Case> cases = {
      {"empty file", [](const std::string& p) { writeFile(p, ""); }, "error decoding yaml file: EOF"},
      {"comments only", [](const std::string& p) { writeFile(p, "# nothing\n\n"); }, "error decoding yaml file: EOF"},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); },
       "error decoding yaml file: read PATH: Is a directory"},
      {"unopenable",
       [](const std::string& p) {
         // Following the link leads back to itself until the system gives up. Unlike a file
         // without read permission, this also fails when the tests run as root.
         std::filesystem::create_symlink(p, p);  // a link to itself
       },
       "error opening configuration file: open PATH: Too many levels of symbolic links"},
      {"aliases expanding to a million nodes",
       [](const std::string& p) { writeFile(p, configs::testing::aliasBomb("systemMapping", 6)); },
       "error decoding yaml file: PATH: line 5, column 47: aliases expand to more than 10000 nodes"},
      {"quoted integer", [](const std::string& p) { writeFile(p, "publishingValues:\n- interval_s: \"30\"\n"); },
       "error decoding yaml file: line 2, column 15: publishingValues[0].interval_s: cannot read the "
       "text \"30\" as an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a file, a directory or a link. Clearing the whole directory
    // frees the name, since creating a link over an existing one would throw.
    std::filesystem::remove_all(paths_.configDir);
    std::filesystem::create_directories(paths_.configDir);
    c.prepare(inConfigDir());
    auto [config, error] = load();
    ASSERT_TRUE(error);
    std::string expected = c.message;
    // Messages without the placeholder are compared as they stand; 4 is the length of "PATH".
    if (auto at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, inConfigDir());
    EXPECT_EQ(error.message(), expected);
    // Each of these failures wraps an underlying error, which stays reachable through cause().
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(config.subscribeStatusConfig.size(), 1u);  // the defaults, at least
  }
}

TEST_F(BindingsFile, OnlyRegularFilesOfAtMost16MiBAreLoaded) {
  std::filesystem::create_directories(paths_.configDir);
  const std::string file = inConfigDir();
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string message;  // "PATH" stands for the bindings file's path; empty: loads
  };
  const std::vector<Case> cases = {
      {"one byte over 16 MiB",
       [&] {
         writeFile(file, "systemMapping: {}\n");
         // Growing the file fills it with zero bytes up to 16 * 1024 * 1024 + 1 = 16777217. The
         // expected message names the size and comes from opening, so the limit applies before the
         // content is parsed.
         std::filesystem::resize_file(file, 16 * 1024 * 1024 + 1);
       },
       "error opening configuration file: open PATH: 16777217 bytes, more than the 16777216 bytes allowed"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
       "error opening configuration file: open PATH: not a regular file but a named pipe"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); },
       "error opening configuration file: open PATH: not a regular file but a character device"},
      {"a link to a regular file",
       [&] {
         writeFile(root_ / "real.yaml", "systemMapping: {Silo1: 1}\n");
         std::filesystem::create_symlink(root_ / "real.yaml", file);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a link itself and not its target, so /dev/zero and real.yaml are untouched. In the
    // first round there is nothing to remove, which is not an error.
    std::filesystem::remove(file);
    c.prepare();
    // A pipe would block the load: one that has not returned in time fails
    // the test and is released by opening the pipe's other end.
    auto loading = std::async(std::launch::async, [&] { return loadConfig(paths_); });
    if (loading.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      ADD_FAILURE() << "the load did not return";
      // With O_NONBLOCK this open cannot hang: it succeeds if the load holds the reading end and
      // fails at once if nobody does. Closing the descriptor then gives the reader its end of
      // file.
      int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    // Waits for the load to finish, however long it takes, which is why a blocked one has to be
    // released first.
    auto [config, error] = loading.get();
    if (c.message.empty()) {
      ASSERT_FALSE(error) << error.message();
      EXPECT_EQ(config.systemMapping.at("Silo1"), 1);
      continue;
    }
    ASSERT_TRUE(error);
    std::string expected = c.message;
    // The search result is used unchecked, so each non-empty message in the table must contain
    // "PATH"; replace() throws when given npos.
    expected.replace(expected.find("PATH"), 4, file);
    ASSERT_EQ(error.message(), expected);
  }
}

// A file is read in pieces while it is parsed: one of several pieces loads as
// its text does, also when its aliases make it read a second time, and a
// fault far into it names the same line.
TEST_F(BindingsFile, ALargeFileLoadsAsItsText) {
  std::filesystem::create_directories(paths_.configDir);
  std::string groups = "publishingValues:\n";
  for (int g = 0; g < 300; ++g) {
    groups += "- topic: plant/g" + std::to_string(g) + "\n  interval_s: 1\n  endpoints:\n";
    for (int n = 0; n < 10; ++n) {
      groups += "  - {title: v" + std::to_string(n) + ", datatype: Int16, nodeId: \"ns=2;s=Values.N" +
                std::to_string(g * 10 + n) + "\"}\n";
    }
  }
  // Guards the premise of the test: if the generated text shrank to 196608 bytes or less, it might
  // no longer arrive in several pieces.
  ASSERT_GT(groups.size(), 3u * 64 * 1024);
  // The alias case continues the publishingValues list, so its anchor turns up only after 300
  // groups have been read. The other two cases end the list with a new top-level key.
  const std::pair<const char*, std::string> cases[] = {
      {"plain", groups + "systemMapping: {Silo1: 1}\n"},
      {"with aliases", groups + "- {topic: again, endpoints: &e [{title: x}]}\n- {topic: b, endpoints: *e}\n"},
      {"broken at its end", groups + "systemMapping: {Silo1: [1}\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    writeFile(inConfigDir(), text);
    // The text is read over a copy of the defaults to get the expected result, against which the
    // config loaded from the file is compared as a whole.
    ServiceConfig expected = defaultConfig();
    configs::ServiceConfigRead read = configs::readServiceConfig(text, expected);
    auto [config, error] = load();
    if (read.syntax) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error.message(), "error decoding yaml file: " + inConfigDir() + ": " + read.syntax.message());
      EXPECT_THAT(read.syntax.message(), HasSubstr("line 3902, column 26"));
      continue;
    }
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(read.decode) << read.decode.message();
    EXPECT_EQ(config, expected);
    EXPECT_GE(config.publishValueBindings.size(), 300u);
  }
}

TEST_F(BindingsFile, EmptyFileKeepsTheWrappedEndOfInput) {
  std::filesystem::create_directories(paths_.configDir);
  writeFile(inConfigDir(), "");
  auto [config, error] = load();
  ASSERT_NE(error.cause(), nullptr);
  // The load's message puts a prefix before this text; the cause keeps the bare "EOF", so a caller
  // can tell an empty file from other faults.
  EXPECT_EQ(error.cause()->message(), "EOF");
}

TEST_F(BindingsFile, SaveReplacesTheWholeFileKeepingItsPermissions) {
  std::filesystem::create_directories(paths_.configDir);
  writeFile(inConfigDir(), "old text that is longer than anything\n");
  ::chmod(inConfigDir().c_str(), 0640);
  ServiceConfig config = defaultConfig();
  config.systemMapping = {{"Silo1", 1}};
  ::testing::internal::CaptureStdout();
  Error error = saveConfig(inConfigDir(), config);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "default configuration was created in " + inConfigDir() + ".\n");
  ASSERT_FALSE(error);
  EXPECT_EQ(readFile(inConfigDir()), configs::renderServiceConfig(config));
  // 0640 differs from the 0644 a newly created file gets in the first test, so this shows that the
  // old mode was carried over.
  EXPECT_EQ(permissions(inConfigDir()), 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(paths_.configDir), std::filesystem::directory_iterator()),
            1);

  // A linked file is written where the link points; the link stays.
  std::filesystem::create_symlink(inConfigDir(), root_ / "link.yaml");
  // The target does not exist but its directory does, so saving through this link can create
  // later.yaml.
  std::filesystem::create_symlink(root_ / "later.yaml", root_ / "dangling.yaml");
  // New content makes the comparisons below fail if a save through a link left the old file in
  // place.
  config.systemMapping = {{"Silo2", 2}};
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(saveConfig(root_ / "link.yaml", config));
  EXPECT_FALSE(saveConfig(root_ / "dangling.yaml", config));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::filesystem::is_symlink(root_ / "link.yaml"));
  EXPECT_TRUE(std::filesystem::is_symlink(root_ / "dangling.yaml"));
  EXPECT_EQ(readFile(inConfigDir()), configs::renderServiceConfig(config));
  EXPECT_EQ(readFile(root_ / "later.yaml"), configs::renderServiceConfig(config));

  // Saving does not create missing parent directories; it reports the failed open.
  Error failed = saveConfig(root_ / "no/such/dir/velmora-bindings.yaml", config);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.message(), "error creating file: open " + (root_ / "no/such/dir/velmora-bindings.yaml") +
                                  ": No such file or directory");
}

TEST_F(BindingsFile, SetupPrintsTheErrorAndLeavesTheInstanceEmpty) {
  std::filesystem::create_directories(paths_.configDir);
  writeFile(inConfigDir(), "");
  // Filled beforehand so that the check below proves a failed setup clears an earlier
  // configuration rather than leaving it in use.
  serviceConfigInstance = defaultConfig();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(configs::setupServiceConfig(paths_));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "error loading configuration: error decoding yaml file: EOF\n");
  EXPECT_FALSE(serviceConfigInstance.has_value());

  writeFile(inConfigDir(), "discovery:\n  enabled: on\n");
  EXPECT_TRUE(configs::setupServiceConfig(paths_));
  ASSERT_TRUE(serviceConfigInstance.has_value());
  // A boolean field accepts "on".
  EXPECT_TRUE(serviceConfigInstance->discovery.enabled);
}

// The start-up ends with status 1 when this is false.
TEST_F(BindingsFile, SetupSaysWhenBindingsCannotLoad) {
  std::filesystem::create_directories(paths_.configDir);
  writeFile(inConfigDir(), "discovery:\n  enabled: maybe\n");
  // setupProcessServiceConfig takes no paths and uses the process-wide defaults, so these are
  // swapped for the call and put back before the checks, keeping later tests unaffected.
  const ConfigPaths former = defaultConfigPaths();
  setDefaultConfigPaths(paths_);
  const bool loaded = setupProcessServiceConfig();
  setDefaultConfigPaths(former);
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(serviceConfigInstance.has_value());
}

}  // namespace
}  // namespace velmora
