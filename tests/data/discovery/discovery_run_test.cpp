/*
 * Runs discoverAndUpdateConfig and checkNodeIdsReachable against an address space held in memory,
 * so no server is needed. A test seeds config_, may write a bindings file in a temporary
 * directory, builds the node tree and makes the call. It then compares three results: the returned
 * value, the changed config_ and the text captured from stderr, in some tests the file as well.
 * The fixture redirects the bindings path before the test body runs and deletes the directory
 * afterwards, so a file from one test does not reach the next.
 */
#include "data/discovery/discovery_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "configs/service_config.h"
#include "data/discovery/bindings_rewrite.h"
#include "fake_address_space.h"

namespace velmora::discovery {
namespace {

using ::testing::HasSubstr;
using velmora::testing::FakeAddressSpace;
namespace fs = std::filesystem;

const char* kRoot = "ns=1;s=ServerInterfaces";

// Parents are added before their children because add() stores a fresh node with no children:
// adding "af" after "g" would drop the link to "g".
FakeAddressSpace serverWith(bool getApiData, bool setApiData) {
  FakeAddressSpace space;
  space.add("", kRoot, "ServerInterfaces");
  space.add(kRoot, "af", "ApiFeeding");
  if (getApiData) {
    space.add("af", "g", "GetApiData");
    // The ID is the set's letter plus the name, so the state node becomes "g.state", the value the
    // tests look for in the bindings.
    for (auto n : {"requestStatus", "state", "system", "systems"}) space.add("g", std::string("g.") + n, n);
  }
  if (setApiData) {
    space.add("af", "s", "SetApiData");
    for (auto n : {"requestStatus", "command", "system", "systems"}) space.add("s", std::string("s.") + n, n);
  }
  return space;
}

class DiscoveryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("velmora-discovery-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "velmora-bindings.yaml").string();
    setBindingsFilePathForTesting(file_);
    // The seeded bindings differ from the IDs that serverWith creates, and there are two
    // subscriptions, so a replaced list (size 1) can be told from an untouched one (size 2).
    config_.publishingStatusConfig = {"status/topic", 5, {"r", "v", "sy", "sl"}};
    config_.subscribeStatusConfig = {{"one", {"r1", "c1", "s1", "l1"}}, {"two", {"r2", "c2", "s2", "l2"}}};
  }
  void TearDown() override {
    setBindingsFilePathForTesting("");
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the run
  // opens the file.
  void writeFile(const std::string& text) { std::ofstream(file_) << text; }
  // A missing file also reads as an empty string; use fs::exists to test for absence.
  std::string readFile() {
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string file_;
  ServiceConfig config_;  // the bindings the run works on
};

TEST_F(DiscoveryRunTest, ReplacesStatusBindingsAndAllSubscriptions) {
  writeFile("publishingStatus:\n  topic: status/topic\n  interval_s: 5\n");
  auto space = serverWith(true, true);
  ::testing::internal::CaptureStderr();
  Error err = discoverAndUpdateConfig(space, config_, kRoot, 3);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(err) << err.message();

  const auto& config = config_;
  // Topic and interval keep their seeded values; the node IDs are what discovery replaces, here
  // "v" by "g.state".
  EXPECT_EQ(config.publishingStatusConfig.topic, "status/topic");
  EXPECT_EQ(config.publishingStatusConfig.interval, 5);
  EXPECT_EQ(config.publishingStatusConfig.bindings.statusValueNodeId, "g.state");
  ASSERT_EQ(config.subscribeStatusConfig.size(), 1u);
  EXPECT_EQ(config.subscribeStatusConfig[0].topic, "sbchangestatus");
  EXPECT_EQ(config.subscribeStatusConfig[0].bindings.commandNodeId, "s.command");
  EXPECT_THAT(log, HasSubstr("Updated publishingStatus config"));
  EXPECT_THAT(log, HasSubstr("Updated subscribingStatus config"));
  EXPECT_THAT(log, HasSubstr("=== Generated YAML Configuration ==="));
  EXPECT_THAT(log, HasSubstr("✓ Bindings written to " + file_));
  EXPECT_THAT(readFile(), HasSubstr("    statusValueNodeId: g.state\n"));
}

TEST_F(DiscoveryRunTest, OnlyTheFoundSetChanges) {
  writeFile("{}\n");
  auto space = serverWith(true, false);
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(discoverAndUpdateConfig(space, config_, kRoot, 0));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(config_.subscribeStatusConfig.size(), 2u);
  EXPECT_EQ(config_.subscribeStatusConfig[1].topic, "two");
}

TEST_F(DiscoveryRunTest, AFailedFileWriteIsOnlyAWarning) {
  // A YAML sequence stands where a mapping is needed, so the file update fails after config_ has
  // taken the new bindings.
  writeFile("- not\n- a mapping\n");
  auto space = serverWith(true, true);
  ::testing::internal::CaptureStderr();
  Error err = discoverAndUpdateConfig(space, config_, kRoot, 0);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(err);
  EXPECT_THAT(log, HasSubstr("Failed to write bindings to YAML file: failed to parse YAML: "));
  EXPECT_EQ(config_.subscribeStatusConfig.size(), 1u);
  EXPECT_EQ(readFile(), "- not\n- a mapping\n");
}

TEST_F(DiscoveryRunTest, FailedDiscoveryChangesNothing) {
  FakeAddressSpace space;
  space.add("", kRoot, "ServerInterfaces");
  ::testing::internal::CaptureStderr();
  Error err = discoverAndUpdateConfig(space, config_, kRoot, 0);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "ApiFeeding node not found under ServerInterfaces");
  EXPECT_EQ(config_.subscribeStatusConfig.size(), 2u);
  // This test writes no file beforehand, so its absence shows that the failed run created none.
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(DiscoveryRunTest, ReachabilityReadsEveryConfiguredNodeInOrder) {
  auto& config = config_;
  // "dup" sits in both binding sets and is never made reachable, which shows whether repeats are
  // merged.
  config.publishingStatusConfig.bindings = {"r", "", "dup", "sl"};
  config.subscribeStatusConfig = {{"t", {kPlaceholderNodeID, "c", "dup", "l"}}};
  config.publishValueBindings = {
      {"v", 1, {{"a", "Int", "", kPlaceholderNodeID}, {"b", "Int", "", "e1"}, {"c", "Int", "", ""}}}};
  FakeAddressSpace space;
  for (auto id : {"r", "sl", "c", "l"}) space.reachable(id);

  ::testing::internal::CaptureStderr();
  auto [ok, unreachable] = checkNodeIdsReachable(space, config_);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  // Empty entries are skipped; the placeholder is skipped only among endpoints; duplicates stay.
  EXPECT_EQ(space.read, (std::vector<std::string>{"r", "dup", "sl", kPlaceholderNodeID, "c", "dup", "l", "e1"}));
  // Three distinct IDs fail but "dup" counts twice, hence the 4 in the log.
  EXPECT_EQ(unreachable, (std::vector<std::string>{"dup", kPlaceholderNodeID, "dup", "e1"}));
  EXPECT_THAT(log, HasSubstr("  ✗ NodeID not reachable: dup"));
  EXPECT_THAT(log, HasSubstr("✗ 4 NodeID(s) not reachable - Discovery required"));
}

TEST_F(DiscoveryRunTest, NothingConfiguredIsReachable) {
  // Drops the bindings seeded by SetUp; with no IDs left, the check succeeds without reading a
  // node.
  config_ = ServiceConfig{};
  FakeAddressSpace space;
  ::testing::internal::CaptureStderr();
  auto [ok, unreachable] = checkNodeIdsReachable(space, config_);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(unreachable.empty());
  EXPECT_TRUE(space.read.empty());
  EXPECT_THAT(log, HasSubstr("✓ All configured NodeIDs are reachable"));
}

}  // namespace
}  // namespace velmora::discovery
