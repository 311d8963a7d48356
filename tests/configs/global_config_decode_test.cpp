// Lenient conversion of the connection settings and the order of the layers:
// environment (set and not empty), then the file, then the default.
#include "configs/global_config_decode.h"

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "configs/settings_store.h"

namespace velmora::configs {
namespace {

using testing::environment;
using testing::TempDir;
using testing::writeFile;

// Reads one settings file and decodes it with the given environment.
struct Loaded {
  // An error here concerns the decoding alone; a failed read shows in readError, since load()
  // decodes in either case.
  Result<GlobalConfig> config;
  Error readError;
};

// Defaults are registered before the file is read, and the environment lookup is the map given by
// the test rather than the variables of the process. Nothing is asserted here, so callers check
// readError themselves. The directory is deleted on return, once the store has been read and
// decoded.
Loaded load(const std::string& fileText, const std::map<std::string, std::string>& env = {}) {
  TempDir dir;
  std::string path = dir / "velmora-interface-config.yaml";
  writeFile(path, fileText);
  SettingsStore store;
  registerGlobalDefaults(store);
  Error readError = store.readFile(path);
  store.enableEnvironment(environment(env));
  return {decodeGlobalConfig(store), readError};
}

TEST(SettingConversion, TextKeysTakeAnyScalar) {
  struct Case {
    const char* yaml;
    const char* text;
  };
  // A plain scalar is typed first and then turned into text, so 0x10 gives 16 and true gives 1,
  // while quotes or a !!str tag keep the characters as written. yes is no boolean in this file and
  // stays yes. An empty text replaces the default, but null counts as not given and leaves 4840.
  const Case cases[] = {
      {"4840", "4840"}, {"\"4840\"", "4840"}, {"'4840'", "4840"},
      {"0x10", "16"},   {"1.5", "1.5"},       {"1e21", "1000000000000000000000"},
      {"true", "1"},    {"False", "0"},       {"yes", "yes"},
      {"\"\"", ""},     {"~", "4840"},        {"!!str 0x10", "0x10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto loaded = load(std::string("opcua_port: ") + c.yaml + "\n");
    ASSERT_FALSE(loaded.readError) << loaded.readError.message();
    ASSERT_TRUE(loaded.config.ok()) << loaded.config.error().message();
    EXPECT_EQ(loaded.config->opcuaPort, c.text);
  }
}

TEST(SettingConversion, BoolKeysAcceptTheirTextsNumbersAndBooleans) {
  struct Case {
    const char* yaml;
    bool value;
  };
  // Numbers count as true unless they are zero, so -3 and 0.5 are true and 0.0 is false. An empty
  // text is false rather than an error.
  const Case cases[] = {
      {"true", true},     {"false", false},     {"TRUE", true},  {"1", true},     {"0", false},
      {"-3", true},       {"0.0", false},       {"0.5", true},   {"\"1\"", true}, {"\"0\"", false},
      {"t", true},        {"T", true},          {"f", false},    {"F", false},    {"\"true\"", true},
      {"\"True\"", true}, {"\"FALSE\"", false}, {"\"\"", false}, {"~", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto loaded = load(std::string("mqtt_tls_enabled: ") + c.yaml + "\n");
    ASSERT_TRUE(loaded.config.ok()) << loaded.config.error().message();
    EXPECT_EQ(loaded.config->mqttTlsEnabled, c.value);
  }
}

TEST(SettingConversion, OtherTextsAndKindsAreErrorsNamingKeyAndSource) {
  struct Case {
    const char* yaml;
    const char* message;
  };
  const Case cases[] = {
      {"mqtt_tls_enabled: yes\n", "mqtt_tls_enabled (FILE): cannot read \"yes\" as a bool"},
      {"test_mode: on\n", "test_mode (FILE): cannot read \"on\" as a bool"},
      {"debug_mode: tRuE\n", "debug_mode (FILE): cannot read \"tRuE\" as a bool"},
      {"debug_mode: [true]\n", "debug_mode (FILE): expected a bool, found a list"},
      {"mqtt_broker: {host: x}\n", "mqtt_broker (FILE): expected a text, found a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    TempDir dir;
    std::string path = dir / "settings.yaml";
    writeFile(path, c.yaml);
    SettingsStore store;
    registerGlobalDefaults(store);
    // A value of the wrong kind does not fail the read; it comes out only when decodeGlobalConfig
    // converts it.
    ASSERT_FALSE(store.readFile(path));
    auto config = decodeGlobalConfig(store);
    ASSERT_FALSE(config.ok());
    std::string expected = c.message;
    expected.replace(expected.find("FILE"), 4, path);
    // rfind from position 0 matches only at the start, so the accepted texts that follow a bool
    // message need not be repeated in the table.
    EXPECT_EQ(config.error().message().rfind(expected, 0), 0u) << config.error().message();
  }
}

TEST(SettingLayers, EnvironmentSetAndNotEmptyWinsOverFileAndDefault) {
  // The variable names are the setting keys in upper case, matched exactly: the lower-case
  // mqtt_username is in the map but leaves its setting empty.
  auto loaded = load("mqtt_broker: file.example:1883\nopcua_ip_address: plc\n",
                     {{"MQTT_BROKER", "192.0.2.10:1883"},
                      {"OPCUA_IP_ADDRESS", ""},
                      {"OPCUA_PORT", ""},
                      {"MQTT_CLIENT_ID", "gateway-7"},
                      {"MQTT_TLS_ENABLED", "T"},
                      {"mqtt_username", "lower-case names are not looked up"}});
  ASSERT_TRUE(loaded.config.ok());
  EXPECT_EQ(loaded.config->mqttBroker, "192.0.2.10:1883");  // environment over file
  EXPECT_EQ(loaded.config->opcuaIpAddress, "plc");          // empty variable: the file
  EXPECT_EQ(loaded.config->opcuaPort, "4840");              // empty variable: the default
  EXPECT_EQ(loaded.config->mqttClientId, "gateway-7");      // environment over default
  EXPECT_TRUE(loaded.config->mqttTlsEnabled);
  EXPECT_EQ(loaded.config->mqttUsername, "");
}

TEST(SettingLayers, EnvironmentValuesAreConvertedLikeFileTexts) {
  // The file is empty, so the source named in the message can only be the variable. A bad variable
  // fails the decoding and does not fall back to the default.
  auto loaded = load("", {{"TEST_MODE", "yes"}});
  ASSERT_FALSE(loaded.config.ok());
  EXPECT_EQ(loaded.config.error().message(),
            "test_mode (environment variable TEST_MODE): cannot read \"yes\" as a bool (accepted: 1, "
            "t, T, TRUE, true, True, 0, f, F, FALSE, false, False)");
}

TEST(SettingLayers, FileKeysMatchWithoutRegardToCaseAndUnknownKeysAreIgnored) {
  // unknown_key holds a list, which would be an error under a text key such as mqtt_broker; under
  // an unknown key the kind does not matter.
  auto loaded = load("MQTT_BROKER: broker:1883\nOpcua_Port: 4841\nunknown_key: [1, 2]\n");
  ASSERT_TRUE(loaded.config.ok()) << loaded.config.error().message();
  EXPECT_EQ(loaded.config->mqttBroker, "broker:1883");
  EXPECT_EQ(loaded.config->opcuaPort, "4841");
}

TEST(SettingLayers, MetricsListenIsOptionalAndReadFromEnvironmentOrFile) {
  // No default: a settings file the gateway writes leaves the key out.
  SettingsStore defaults;
  registerGlobalDefaults(defaults);
  EXPECT_EQ(defaults.persistedSettings().count("metrics_listen"), 0u);
  // A key without a default still decodes, to an empty text.
  EXPECT_EQ(load("").config->metricsListen, "");

  EXPECT_EQ(load("metrics_listen: 127.0.0.1:9464\n").config->metricsListen, "127.0.0.1:9464");
  EXPECT_EQ(load("metrics_listen: 127.0.0.1:9464\n", {{"METRICS_LISTEN", "[::1]:9100"}}).config->metricsListen,
            "[::1]:9100");
  // The value is checked where the endpoint starts; here any text passes.
  EXPECT_EQ(load("", {{"METRICS_LISTEN", "nonsense"}}).config->metricsListen, "nonsense");
}

TEST(SettingLayers, EmptyOrNullFileGivesTheDefaults) {
  // The texts are no content, a comment alone, an explicit null and an empty document; none of
  // them is a read error.
  for (const char* text : {"", "# nothing here\n", "~\n", "---\n"}) {
    SCOPED_TRACE(text);
    auto loaded = load(text);
    EXPECT_FALSE(loaded.readError);
    ASSERT_TRUE(loaded.config.ok());
    EXPECT_EQ(loaded.config->opcuaIpAddress, "localhost");
    EXPECT_EQ(loaded.config->opcuaPort, "4840");
    EXPECT_FALSE(loaded.config->opcuaTlsEnabled);
  }
}

TEST(SettingsFile, UnreadableOrMalformedFilesAreErrorsNamingTheFile) {
  TempDir dir;
  SettingsStore store;
  Error missing = store.readFile(dir / "absent.yaml");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.message(), "open " + (dir / "absent.yaml") + ": No such file or directory");

  // Opening a directory for reading succeeds on Linux, so the failure comes from the first read
  // and the message begins with read, not open.
  Error directory = store.readFile(dir.path());
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory.message(), "read " + dir.path() + ": Is a directory");

  struct Case {
    const char* text;
    const char* after;  // what follows "While parsing config: <path>: "
  };
  // Only the start of each message is compared. A repeated key is reported at its second place
  // with a pointer back to the first, and a top level that is a list or a plain text is refused,
  // since settings need a mapping.
  const Case cases[] = {
      {"mqtt_broker: [a\n", "line "},
      {"a: 1\na: 2\n", "line 2, column 1: mapping key \"a\" already defined at line 1, column 1"},
      {"- a\n- b\n", "line 1, column 1: expected a mapping of settings, found a list"},
      {"just text\n", "line 1, column 1: expected a mapping of settings, found a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path = dir / "bad.yaml";
    writeFile(path, c.text);
    Error error = store.readFile(path);
    ASSERT_TRUE(error);
    std::string prefix = "While parsing config: " + path + ": " + c.after;
    EXPECT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
  }
}

}  // namespace
}  // namespace velmora::configs
