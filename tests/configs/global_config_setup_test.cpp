// The settings file's search, creation, copy and rewrite, the messages of the
// configuration logger, and the ends of the process it decides.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "config_test_support.h"
#include "configs/configs.h"

namespace velmora::configs {
namespace {

using testing::environment;
using testing::exists;
using ::testing::HasSubstr;
using testing::kDefaultSettingsText;
using ::testing::Not;
using testing::permissions;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Runs setupGlobalConfig in a temporary tree and checks which settings file it picks and what it
// writes, logs and leaves in globalConfigInstance. Of the three directories only the working one
// exists at first, so the set-up has to create the others. A test prepares files and env_, calls
// run(), and then examines logged_, the files and the global record. The watch is kept in watch_,
// and its handler adds to changes_ under mutex_.
class SettingsSetup : public ::testing::Test {
 protected:
  SettingsSetup() {
    std::filesystem::create_directory(root_ / "work");
    paths_.configDir = root_ / "etc/velmora";
    paths_.stateDir = root_ / "var/lib/velmora";
    paths_.workingDir = root_ / "work";
  }

  std::string configCopy() const { return paths_.configDir + "/velmora-interface-config.yaml"; }
  std::string workingFile() const { return paths_.workingDir + "/velmora-interface-config.yaml"; }

  // Runs the set-up; its log lines go to `logged`.
  void run() {
    ::testing::internal::CaptureStderr();
    GlobalConfigSetup setup = setupGlobalConfig(paths_, environment(env_), [this](const std::string& path) {
      std::lock_guard lock(mutex_);
      changes_.push_back(path);
    });
    // run() is for starts that must decode; a test expecting a decode error calls
    // setupGlobalConfig itself.
    EXPECT_FALSE(setup.decodeError) << setup.decodeError.message();
    EXPECT_FALSE(setup.watchError) << setup.watchError.message();
    watch_ = std::move(setup.watch);
    logged_ = ::testing::internal::GetCapturedStderr();
  }

  TempDir root_;
  ConfigPaths paths_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ConfigWatch> watch_;
  std::string logged_;
  std::mutex mutex_;
  std::vector<std::string> changes_;
};

TEST_F(SettingsSetup, FirstStartWritesDefaultFilesReadableByTheOwnerOnly) {
  run();
  EXPECT_THAT(logged_, HasSubstr("Configuration file not found. Create a new one."));
  EXPECT_THAT(logged_, HasSubstr("New configuration file created: " + workingFile()));
  EXPECT_EQ(readFile(workingFile()), kDefaultSettingsText);
  EXPECT_EQ(readFile(configCopy()), kDefaultSettingsText);
  EXPECT_EQ(permissions(workingFile()), 0600u);
  EXPECT_EQ(permissions(configCopy()), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(paths_.stateDir));
  EXPECT_EQ(globalConfigInstance.opcuaIpAddress, "localhost");
  EXPECT_EQ(globalConfigInstance.opcuaPort, "4840");
  ASSERT_NE(watch_, nullptr);

  // Second start: the copy in the configuration directory is used; nothing is written.
  auto before = std::filesystem::last_write_time(configCopy());
  // run() replaces the old watch only after the second set-up has returned, so the first one is
  // ended here to keep the two from overlapping.
  watch_.reset();
  run();
  EXPECT_THAT(logged_, HasSubstr("Use configuration file: " + configCopy()));
  EXPECT_THAT(logged_, Not(HasSubstr("Create a new one")));
  // An unchanged time stamp shows that the copy was not rewritten, which equal contents alone
  // would not.
  EXPECT_EQ(std::filesystem::last_write_time(configCopy()), before);
  EXPECT_EQ(readFile(workingFile()), kDefaultSettingsText);
}

TEST_F(SettingsSetup, SearchesConfigDirFirstThenWorkingDirByExtensionOrder) {
  struct Case {
    std::vector<std::string> files;  // relative to root, "dir:" marks a directory
    std::string expected;
  };
  // A file in the configuration directory wins whatever its extension: .yml there beats .yaml in
  // the working directory. Within one directory json comes before yaml, toml before ini, and env
  // before a name without extension. A directory that bears the right name is passed over.
  const std::vector<Case> cases = {
      {{"work/velmora-interface-config.yaml", "etc/velmora/velmora-interface-config.yml"},
       "etc/velmora/velmora-interface-config.yml"},
      {{"etc/velmora/velmora-interface-config.yaml", "etc/velmora/velmora-interface-config.json"},
       "etc/velmora/velmora-interface-config.json"},
      {{"work/velmora-interface-config.ini", "work/velmora-interface-config.toml"},
       "work/velmora-interface-config.toml"},
      {{"work/velmora-interface-config", "work/velmora-interface-config.env"}, "work/velmora-interface-config.env"},
      {{"work/velmora-interface-config"}, "work/velmora-interface-config"},
      {{"dir:etc/velmora/velmora-interface-config.json", "work/velmora-interface-config.yaml"},
       "work/velmora-interface-config.yaml"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "etc/velmora");
    std::filesystem::create_directories(dir / "work");
    for (const auto& file : c.files) {
      if (file.rfind("dir:", 0) == 0) {
        std::filesystem::create_directory(dir / file.substr(4));
      } else {
        writeFile(dir / file, "");
      }
    }
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(findGlobalConfigFile({dir / "etc/velmora", dir / "work"}), dir / c.expected);
  }
  TempDir empty;
  EXPECT_EQ(findGlobalConfigFile({empty.path()}), std::nullopt);
}

TEST_F(SettingsSetup, FileInAnyFormatIsReadAsYaml) {
  std::filesystem::create_directories(paths_.configDir);
  // The text is YAML but not JSON, so it could not be read if the extension chose the parser. The
  // .json file is also picked ahead of the .yaml one next to it.
  writeFile(paths_.configDir + "/velmora-interface-config.json", "mqtt_broker: from-json:1883\n");
  writeFile(configCopy(), "mqtt_broker: from-yaml:1883\n");
  run();
  EXPECT_EQ(globalConfigInstance.mqttBroker, "from-json:1883");
}

TEST_F(SettingsSetup, WorkingDirFileIsCopiedWithItsSettingsButNotTheEnvironment) {
  writeFile(workingFile(), "# broker of hall 2\nMQTT_Broker: hall2:1883\nopcua_port: 4841\nextra_key: kept\n");
  // The port shows the two layers apart: the running record takes 4999 from the environment, the
  // copy keeps 4841 from the file. The password likewise stays out of the copy.
  env_ = {{"MQTT_PASSWORD", "s3cret"}, {"OPCUA_PORT", "4999"}};
  run();
  EXPECT_THAT(logged_, HasSubstr("Use configuration file: " + workingFile()));
  EXPECT_EQ(globalConfigInstance.mqttBroker, "hall2:1883");
  EXPECT_EQ(globalConfigInstance.opcuaPort, "4999");
  EXPECT_EQ(globalConfigInstance.mqttPassword, "s3cret");
  auto copy = readFile(configCopy());
  ASSERT_TRUE(copy);
  // The copy is rendered anew: keys are in lower case and sorted, missing ones are filled in with
  // defaults, extra_key is kept, and the comment is gone. opcua_port stays a number without
  // quotes, where the default 4840 is a quoted text.
  EXPECT_EQ(*copy,
            "debug_mode: false\n"
            "extra_key: kept\n"
            "mqtt_broker: hall2:1883\n"
            "mqtt_client_id: \"\"\n"
            "mqtt_password: \"\"\n"
            "mqtt_tls_enabled: false\n"
            "mqtt_username: \"\"\n"
            "opcua_ip_address: localhost\n"
            "opcua_password: \"\"\n"
            "opcua_port: 4841\n"
            "opcua_tls_enabled: false\n"
            "opcua_username: \"\"\n"
            "sentry_organisation: \"\"\n"
            "test_mode: false\n"
            "trace_mode: false\n");
  EXPECT_EQ(permissions(configCopy()), 0600u);
  // The user's own file is left as it was.
  EXPECT_THAT(*readFile(workingFile()), HasSubstr("# broker of hall 2"));
}

TEST_F(SettingsSetup, WithoutConfigDirTheWorkingDirFileIsRewrittenInFull) {
  // The configuration directory lies below a dangling link and cannot be created, so there is no
  // place for a copy and the working file is itself rewritten.
  paths_.configDir = testing::uncreatableDir(root_);
  writeFile(workingFile(), "opcua_ip_address: plc-7   # the line PLC\nmqtt_tls_enabled: 1\n");
  ::chmod(workingFile().c_str(), 0640);
  env_ = {{"MQTT_BROKER", "from-env:1883"}};
  run();
  EXPECT_THAT(logged_, Not(HasSubstr("Could not create directory")));
  std::string expected = kDefaultSettingsText;
  // 27 is the length of the replaced text, opcua_ip_address: localhost, and 23 below is that of
  // mqtt_tls_enabled: false; a changed default needs a new count. mqtt_broker stays empty in the
  // expected text, as the environment's value is not saved.
  expected.replace(expected.find("opcua_ip_address: localhost"), 27, "opcua_ip_address: plc-7");
  expected.replace(expected.find("mqtt_tls_enabled: false"), 23, "mqtt_tls_enabled: 1");
  EXPECT_EQ(readFile(workingFile()), expected);
  EXPECT_EQ(permissions(workingFile()), 0640u);  // the user's choice stays
  EXPECT_TRUE(globalConfigInstance.mqttTlsEnabled);
}

TEST_F(SettingsSetup, FirstStartWithoutConfigDirLeavesTheNewWorkingDirFile) {
  paths_.configDir = testing::uncreatableDir(root_);
  run();
  EXPECT_EQ(readFile(workingFile()), kDefaultSettingsText);
  EXPECT_EQ(permissions(workingFile()), 0600u);
  EXPECT_THAT(logged_, Not(HasSubstr("Failed to write config file")));
}

TEST_F(SettingsSetup, UnreadableSettingsAreReportedAndNeverOverwritten) {
  paths_.configDir = testing::uncreatableDir(root_);
  // The unclosed bracket makes the whole file unreadable. Rewriting it from the defaults would
  // lose mqtt_password, so the text must survive byte for byte.
  const std::string broken = "mqtt_broker: [broken\nmqtt_password: keep-me\n";
  writeFile(workingFile(), broken);
  run();
  EXPECT_THAT(logged_,
              HasSubstr("Error reading configuration file: While parsing config: " + workingFile() + ": line "));
  EXPECT_EQ(readFile(workingFile()), broken);
  EXPECT_EQ(globalConfigInstance.mqttBroker, "");  // defaults and environment only
  EXPECT_NE(watch_, nullptr);
}

TEST_F(SettingsSetup, FilesThatNeverEndOrNeverOpenAreRefusedLikeUnreadableOnes) {
  const std::string file = workingFile();
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;  // after "Error reading configuration file: "; "PATH" is the file
  };
  // The alias case stops on its sixth line, which defines l3. Counting the lists as nodes too, an
  // alias to l0 stands for 11 nodes, to l1 for 111 and to l2 for 1111. The lines of l1 and l2 use
  // 110 + 1110 = 1220. The eighth alias in l3 brings this to 1220 + 8 * 1111 = 10108, over the
  // limit of 10000, and it starts at column 12 + 7 * 5 = 47.
  const std::vector<Case> cases = {
      {"one byte over 16 MiB",
       [&] {
         writeFile(file, "mqtt_broker: big:1883\n");
         std::filesystem::resize_file(file, 16 * 1024 * 1024 + 1);
       },
       "open PATH: 16777217 bytes, more than the 16777216 bytes allowed"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "open PATH: not a regular file but a named pipe"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); },
       "open PATH: not a regular file but a character device"},
      {"aliases expanding to a million nodes",
       [&] { writeFile(file, "mqtt_broker: bomb:1883\n" + testing::aliasBomb("extra", 6)); },
       "While parsing config: PATH: line 6, column 47: aliases expand to more than 10000 nodes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What one case left must not reach the next: a copy in the configuration directory would be
    // found first, and the global record could still hold earlier values. Removing the link in the
    // next line leaves /dev/zero itself alone.
    std::filesystem::remove_all(paths_.configDir);
    std::filesystem::remove(file);
    globalConfigInstance = GlobalConfig{};
    c.prepare();
    // A pipe would block the start: one that has not returned in time fails
    // the test and is released by opening the pipe's other end.
    auto setup = std::async(std::launch::async, [&] { run(); });
    if (setup.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      ADD_FAILURE() << "the set-up did not return";
      // With O_NONBLOCK this open does not block in turn: it succeeds when a reader is waiting,
      // and the close then gives that reader end of file; without a reader it fails.
      int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    // get() waits for the end of run(), so logged_ and watch_ are complete before they are used
    // here.
    setup.get();
    watch_.reset();
    std::string expected = "Error reading configuration file: " + c.error;
    expected.replace(expected.find("PATH"), 4, file);
    ASSERT_THAT(logged_, HasSubstr(expected));
    // Defaults and environment only; nothing copied over the operator's file.
    EXPECT_EQ(globalConfigInstance.mqttBroker, "");
    EXPECT_FALSE(exists(configCopy()));
  }
}

TEST_F(SettingsSetup, ModesAreAnnounced) {
  env_ = {{"TEST_MODE", "true"}, {"TRACE_MODE", "1"}};
  run();
  EXPECT_THAT(logged_, HasSubstr("Test-Mode enabled!"));
  EXPECT_THAT(logged_, HasSubstr("Trace-Mode enabled!"));
  EXPECT_TRUE(globalConfigInstance.testMode);
  EXPECT_TRUE(globalConfigInstance.traceMode);
  EXPECT_FALSE(globalConfigInstance.debugMode);
}

TEST_F(SettingsSetup, EditingTheFileCallsTheChangeHandler) {
  writeFile(workingFile(), "mqtt_broker: a:1883\n");
  run();
  writeFile(paths_.workingDir + "/unrelated.txt", "x");
  writeFile(workingFile(), "mqtt_broker: b:1883\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      // The lock ends with this block, before the sleep; held across it, it would keep the handler
      // from recording the change.
      std::lock_guard lock(mutex_);
      if (!changes_.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no change noticed";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(mutex_);
  // The write to unrelated.txt came first, so a watch that reported it would put another name at
  // the front. The file watched is the one the set-up found, not the copy it wrote.
  EXPECT_EQ(changes_.front(), workingFile());
}

class SettingsSetupDeath : public SettingsSetup {
 protected:
  // In the threadsafe style the child starts the test program afresh and runs this test from its
  // beginning, instead of going on from a bare fork, where the parent's other threads would be
  // missing.
  SettingsSetupDeath() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The start-up ends with this error at fatal level, status 1.
TEST_F(SettingsSetup, BoolKeySetToYesIsADecodeError) {
  writeFile(workingFile(), "mqtt_tls_enabled: yes\n");
  GlobalConfigSetup setup = setupGlobalConfig(paths_, environment({}), exitOnConfigChange);
  EXPECT_THAT(setup.decodeError.message(),
              ::testing::ContainsRegex("^Unable to decode into struct, mqtt_tls_enabled \\(.*\\): cannot read \"yes"));
  EXPECT_FALSE(setup.watch);
  EXPECT_FALSE(std::filesystem::exists(configCopy()));  // nothing is copied
}

TEST_F(SettingsSetupDeath, ChangedFileEndsTheProcessWithStatusZero) {
  writeFile(workingFile(), "mqtt_broker: a:1883\n");
  // The child is ended by exitOnConfigChange once the watch calls it; status 3 after 60 seconds
  // keeps a missed change from passing as the expected 0.
  EXPECT_EXIT(
      {
        auto running = setupGlobalConfig(paths_, environment({}), exitOnConfigChange);
        writeFile(workingFile(), "mqtt_broker: b:1883\n");
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(3);  // the change was not noticed
      },
      ::testing::ExitedWithCode(0),
      // The set-up runs again in the child, in directories of its own.
      "Configuration file was changed: /.*/work/velmora-interface-config.yaml");
}

}  // namespace
}  // namespace velmora::configs
