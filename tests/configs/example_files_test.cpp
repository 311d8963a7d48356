// The annotated example files in etc/ hold exactly the defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config_test_support.h"
#include "configs/global_config_decode.h"
#include "configs/service_config_yaml.h"
#include "configs/settings_store.h"
#include "configs/yaml_tree.h"

namespace velmora::configs {
namespace {

std::string sourceDir() {
  const char* dir = std::getenv("VELMORA_SOURCE_DIR");
  if (dir != nullptr) return dir;
  // Run by hand: the repository holding this file.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

TEST(ExampleFiles, SettingsExampleHoldsTheDefaults) {
  SettingsStore store;
  registerGlobalDefaults(store);
  Error error = store.readFile(sourceDir() + "/etc/velmora-interface-config.yaml");
  ASSERT_FALSE(error) << error.message();
  // Every key given, each with its default value.
  EXPECT_EQ(renderSettingsYaml(store.persistedSettings()), testing::kDefaultSettingsText);
  SettingsStore keysOnly;
  ASSERT_FALSE(keysOnly.readFile(sourceDir() + "/etc/velmora-interface-config.yaml"));
  EXPECT_EQ(keysOnly.persistedSettings().size(), 14u);
}

TEST(ExampleFiles, BindingsExampleHoldsTheDefaults) {
  auto text = testing::readFile(sourceDir() + "/etc/velmora-bindings.yaml");
  ASSERT_TRUE(text);
  auto document = parseFirstYamlDocument(*text);
  ASSERT_TRUE(document.ok()) << document.error().message();
  ASSERT_TRUE(document->has_value());
  // Read onto an empty record, so that every key must be in the file.
  ServiceConfig config;
  Error error = decodeServiceConfig(***document, config);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(renderServiceConfig(config), renderServiceConfig(defaultConfig()));
}

}  // namespace
}  // namespace velmora::configs
