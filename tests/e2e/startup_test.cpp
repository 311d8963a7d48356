// The real binary's start-up and configuration files, in a private mount
// namespace. These runs have no broker, so they end at the MQTT step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "gateway_process.h"

namespace velmora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test first checks that wait() returned a status at all, so a gateway that hangs past this
// bound fails there and no missing exit code is read.
constexpr auto kExitTimeout = 120s;

// Compared byte for byte with the file the gateway writes, so key order and quoting count. The
// keys stand in alphabetical order, and the port is quoted because it is text, while the booleans
// are bare. A new setting has to be added here at its sorted place.
const char* kDefaultGlobalFile =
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

// One GatewayProcess is started twice, so the second run finds the files that the first one left
// behind.
TEST(StartupTest, FirstStartCreatesBothFilesThenSecondStartReadsTheCopy) {
  GatewayProcess gateway;
  gateway.setEnv("TEST_MODE", "true");
  gateway.start();
  auto status = gateway.wait(kExitTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2) << gateway.stderrText();  // no broker is configured

  std::string err = gateway.stderrText();
  EXPECT_THAT(err, HasSubstr("Configuration file not found. Create a new one."));
  EXPECT_THAT(err, HasSubstr("New configuration file created: velmora-interface-config.yaml"));
  EXPECT_THAT(err, HasSubstr("Test-Mode enabled!"));
  EXPECT_THAT(err, HasSubstr("Starting Velmora Feeding Interface"));
  // TEST_MODE is true in this run's environment, yet the file must say test_mode: false: what is
  // written are the defaults, without the environment's override.
  EXPECT_EQ(readFile(gateway.workDir() / "velmora-interface-config.yaml"), kDefaultGlobalFile);
  auto etcCopy = gateway.hostPath("/etc/tavix-gateway/velmora/velmora-interface-config.yaml");
  EXPECT_EQ(readFile(etcCopy), kDefaultGlobalFile);
  // The copies hold passwords.
  EXPECT_EQ(fs::status(etcCopy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_directory(gateway.hostPath("/var/lib/tavix-gateway/velmora")));

  auto bindings = gateway.hostPath("/etc/tavix-gateway/velmora/velmora-bindings.yaml");
  EXPECT_TRUE(fs::exists(bindings));
  std::string out = gateway.stdoutText();
  EXPECT_THAT(out, HasSubstr("Configuration file not found. Creating the default configuration."));
  EXPECT_THAT(out, HasSubstr("default configuration was created in /etc/tavix-gateway/velmora/velmora-bindings.yaml."));

  // Taken between the two runs: an equal time at the end shows that the second start did not
  // rewrite the copy.
  auto modified = fs::last_write_time(etcCopy);
  gateway.start();
  status = gateway.wait(kExitTimeout);
  ASSERT_TRUE(status.has_value());
  // The first run printed both creation messages, so the negative checks below hold only if the
  // captured text covers the second run alone.
  err = gateway.stderrText();
  EXPECT_THAT(err, HasSubstr("Use configuration file: /etc/tavix-gateway/velmora/velmora-interface-config.yaml"));
  EXPECT_THAT(err, Not(HasSubstr("Create a new one")));
  EXPECT_THAT(gateway.stdoutText(), Not(HasSubstr("Creating the default configuration")));
  EXPECT_EQ(fs::last_write_time(etcCopy), modified);
}

// YAML 1.1 reads a bare yes as true, but the gateway refuses it. A settings error ends with status
// 1 before the start message, unlike the missing broker, which ends with 2 after it.
TEST(StartupTest, AnUnknownBooleanTextStopsTheStart) {
  GatewayProcess gateway;
  gateway.seedFile("/etc/tavix-gateway/velmora/velmora-interface-config.yaml", "mqtt_tls_enabled: yes\n");
  gateway.start();
  auto status = gateway.wait(kExitTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(gateway.stderrText(), HasSubstr("Unable to decode into struct, "));
  EXPECT_THAT(gateway.stderrText(), Not(HasSubstr("Starting Velmora Feeding Interface")));
}

// An empty file is not treated like a missing one: a missing bindings file is replaced by the
// default, as the first test shows, while an empty one ends the start with status 1.
TEST(StartupTest, AnEmptyBindingsFileStopsTheStart) {
  GatewayProcess gateway;
  gateway.seedFile("/etc/tavix-gateway/velmora/velmora-bindings.yaml", "");
  gateway.start();
  auto status = gateway.wait(kExitTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  // This error is expected on stdout, whereas the settings file's decoding error above is looked
  // for on stderr.
  EXPECT_THAT(gateway.stdoutText(), HasSubstr("error loading configuration: error decoding yaml file: EOF"));
  EXPECT_THAT(gateway.stderrText(), Not(HasSubstr("Starting Velmora Feeding Interface")));
}

TEST(StartupTest, ASettingsFileThatIsAPipeIsRefusedAndTheStartGoesOn) {
  GatewayProcess gateway;
  // Nobody ever writes to it: reading it would wait for ever.
  ASSERT_EQ(::mkfifo((gateway.workDir() / "velmora-interface-config.yaml").c_str(), 0600), 0);
  gateway.setEnv("TEST_MODE", "true");
  gateway.start();
  // A start that blocked on the pipe would show up here as an empty status.
  auto status = gateway.wait(60s);
  ASSERT_TRUE(status.has_value()) << gateway.stderrText();
  EXPECT_EQ(*status, 2) << gateway.stderrText();  // no broker is configured
  // Matched in two pieces, which leaves open the directory printed between "open " and the file
  // name.
  EXPECT_THAT(gateway.stderrText(), HasSubstr("Error reading configuration file: open "));
  EXPECT_THAT(gateway.stderrText(), HasSubstr("velmora-interface-config.yaml: not a regular file but a named pipe"));
  EXPECT_THAT(gateway.stderrText(), HasSubstr("Starting Velmora Feeding Interface"));
}

TEST(StartupTest, LogFileFallsBackToTheWorkingDirectory) {
  GatewayProcess gateway;
  gateway.setEnv("TEST_MODE", "true");
  gateway.start();
  // The log file is read only after the process has ended, so nothing is still being written to
  // it. The exit status itself does not matter here.
  ASSERT_TRUE(gateway.wait(kExitTimeout).has_value());
  EXPECT_THAT(gateway.stderrText(), HasSubstr("Path doesn't exist"));
  std::string log = readFile(gateway.workDir() / "log" / "tavix-feeding-logger.log");
  EXPECT_THAT(log, HasSubstr("level=info msg=\"Starting Velmora Feeding Interface\""));
  // The fallback must not create the missing directory either.
  EXPECT_FALSE(fs::exists(gateway.hostPath("/var/log/tavix-feeding-logger")));
}

TEST(StartupTest, LogFileGoesToVarLogWhenItIsWritable) {
  GatewayProcess gateway;
  // Seeding a file brings the directory into being, which is the one difference in set-up from the
  // fallback test above.
  gateway.seedFile("/var/log/tavix-feeding-logger/.keep", "");
  gateway.setEnv("TEST_MODE", "true");
  gateway.start();
  ASSERT_TRUE(gateway.wait(kExitTimeout).has_value());
  std::string log = readFile(gateway.hostPath("/var/log/tavix-feeding-logger/tavix-feeding-logger.log"));
  EXPECT_THAT(log, HasSubstr("Starting Velmora Feeding Interface"));
  EXPECT_FALSE(fs::exists(gateway.workDir() / "log"));
}

}  // namespace
}  // namespace velmora::testing
