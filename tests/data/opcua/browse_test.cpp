// BrowseNode against the simulator's BrowseTests folder (tests/sim/README.md).
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_session.h"
#include "utils/logger/log_capture.h"

namespace velmora::testing {
namespace {

// Keeps the order of the children, so comparing with a list also checks the order in which the
// server's references were taken over.
std::vector<std::string> names(const NodeInfo& n) {
  std::vector<std::string> names;
  for (const auto& c : n.children) names.push_back(c.browseName);
  return names;
}

// The pointer leads into n's own children and is valid only while n lives unchanged. It is null
// when no direct child has the name, so callers assert before using it.
const NodeInfo* child(const NodeInfo& n, const std::string& name) {
  for (const auto& c : n.children) {
    if (c.browseName == name) return &c;
  }
  return nullptr;
}

// The deepest chain below `n` through children named Level<k>.
int chainDepth(const NodeInfo& n) {
  // Follows the first matching child and ignores its siblings, which is enough for a chain without
  // branches: Level1 down to Level5 gives 5.
  for (const auto& c : n.children) {
    if (c.browseName.rfind("Level", 0) == 0) return 1 + chainDepth(c);
  }
  return 0;
}

// Matches a whole line; a line that merely contains the text does not count.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Raises the log level to Debug for the test, since several tests look for Debug lines, and puts
// the earlier level back because the logger outlives the fixture.
class BrowseTest : public SimSessionTest {
 protected:
  void SetUp() override {
    SimSessionTest::SetUp();
    level_ = log().level();
    log().setLevel(logger::Level::Debug);
  }
  void TearDown() override { log().setLevel(level_); }
  logger::Level level_ = logger::Level::Info;
};

TEST_F(BrowseTest, DepthLimits) {
  // Listed in the order the server returns them, as the comparison with names() depends on order.
  const std::vector<std::string> top = {"Big", "Mixed", "ComponentsOnly", "PropertiesOnly", "Shared", "Level1"};
  struct Case {
    int maxDepth;
    size_t children;
    int chain;  // levels of Level1..Level5 returned
  };
  // A depth of -1 returns the start node alone, 1 adds its direct children, 2 goes one level
  // further, and 0 means no limit, so the chain reaches all five levels.
  for (const Case& c : {Case{-1, 0, 0}, Case{1, top.size(), 1}, Case{2, top.size(), 2}, Case{0, top.size(), 5}}) {
    SCOPED_TRACE(c.maxDepth);
    // Without this, the Browse count below could include requests from before this case.
    sim_->clearLog();
    auto root = client_->browseNode("ns=1;s=BrowseTests", c.maxDepth);
    ASSERT_TRUE(root.ok()) << root.error().message();
    EXPECT_EQ(root->nodeId, "ns=1;s=BrowseTests");
    EXPECT_EQ(root->browseName, "BrowseTests");
    EXPECT_EQ(root->path, "BrowseTests");
    EXPECT_EQ(root->nodeClass, 1u);
    EXPECT_EQ(root->children.size(), c.children);
    EXPECT_EQ(chainDepth(*root), c.chain);
    if (c.maxDepth == -1) {
      // The names checked above are filled in even here: the start node's attributes are read
      // without a Browse request.
      EXPECT_EQ(countRequests("Browse"), 0u);
    } else {
      EXPECT_EQ(names(*root), top);
    }
  }
}

TEST_F(BrowseTest, ChildRecordsCarryIdsPathsAndClasses) {
  auto root = client_->browseNode("ns=1;s=BrowseTests", 3);
  ASSERT_TRUE(root.ok());
  const NodeInfo* level1 = child(*root, "Level1");
  ASSERT_NE(level1, nullptr);
  ASSERT_EQ(level1->children.size(), 1u);
  // The reference is into root's tree; the size check above keeps the index valid.
  const NodeInfo& level2 = level1->children[0];
  EXPECT_EQ(level2.nodeId, "ns=1;s=BrowseTests.Level1.Level2");
  EXPECT_EQ(level2.path, "BrowseTests.Level1.Level2");
  EXPECT_EQ(level2.displayName, "Level2");
  EXPECT_EQ(level2.nodeClass, 1u);
  ASSERT_EQ(level2.children.size(), 1u);
  EXPECT_TRUE(level2.children[0].children.empty());  // depth 3 ends at Level3

  const NodeInfo* mixed = child(*root, "Mixed");
  ASSERT_NE(mixed, nullptr);
  // Organizes wins: the HasComponent targets CompX and CompY are not children.
  EXPECT_EQ(names(*mixed), (std::vector<std::string>{"FolderA", "FolderB"}));
}

TEST_F(BrowseTest, HasComponentOnlyWhereNoOrganizes) {
  auto comps = client_->browseNode("ns=1;s=BrowseTests.ComponentsOnly", 0);
  ASSERT_TRUE(comps.ok());
  ASSERT_EQ(names(*comps), (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(names(comps->children[0]), (std::vector<std::string>{"Value"}));
  EXPECT_EQ(comps->children[0].children[0].nodeClass, 2u);
  // Paths begin at the node the walk started from, so BrowseTests, its parent, does not appear.
  EXPECT_EQ(comps->children[0].children[0].path, "ComponentsOnly.C1.Value");

  // The interface folder the way discovery walks it.
  auto api = client_->browseNode("ns=1;s=ApiFeeding", 2);
  ASSERT_TRUE(api.ok());
  ASSERT_EQ(names(*api), (std::vector<std::string>{"GetApiData", "SetApiData"}));
  EXPECT_EQ(names(api->children[0]), (std::vector<std::string>{"requestStatus", "state", "system", "systems"}));
  EXPECT_EQ(api->children[1].children[1].nodeId, "ns=1;s=ApiFeeding.SetApiData.command");

  // Only HasProperty references: no children, after one Browse of each kind.
  sim_->clearLog();
  auto props = client_->browseNode("ns=1;s=BrowseTests.PropertiesOnly", 1);
  ASSERT_TRUE(props.ok());
  EXPECT_TRUE(props->children.empty());
  EXPECT_EQ(countRequests("Browse"), 2u);
}

TEST_F(BrowseTest, LargeFolderIsFetchedWithBrowseNext) {
  logger::LogCapture capture;
  auto big = client_->browseNode("ns=1;s=BrowseTests.Big", 1);
  ASSERT_TRUE(big.ok());
  ASSERT_EQ(big->children.size(), 1500u);
  for (size_t i = 0; i < big->children.size(); ++i) {
    std::string number = std::to_string(i + 1);
    // Pads the number to four digits: index 0 expects Item0001 and index 1499 expects Item1500.
    // Checking each position shows that the second page is appended in order, with nothing lost or
    // repeated at the join.
    ASSERT_EQ(big->children[i].browseName, "Item" + std::string(4 - number.size(), '0') + number);
  }
  EXPECT_EQ(countRequests("BrowseNext"), 1u);
  EXPECT_TRUE(capture.contains("Fetching more references for Big (continuation point)"));
  EXPECT_TRUE(has(capture.messages(logger::Level::Debug), "Found 1500 children for Big"));
}

TEST_F(BrowseTest, NodeReachedTwiceIsListedOnceUnderTheFirstRoute) {
  logger::LogCapture capture;
  auto shared = client_->browseNode("ns=1;s=BrowseTests.Shared", 0);
  ASSERT_TRUE(shared.ok());
  ASSERT_EQ(names(*shared), (std::vector<std::string>{"Left", "Right"}));
  EXPECT_EQ(names(shared->children[0]), (std::vector<std::string>{"Common"}));
  EXPECT_EQ(names(shared->children[0].children[0]), (std::vector<std::string>{"Leaf"}));
  // Common is reachable through both folders. Left is walked first and keeps it with its Leaf, so
  // Right stays empty although the server has a reference there.
  EXPECT_TRUE(shared->children[1].children.empty());
  EXPECT_TRUE(
      has(capture.messages(logger::Level::Debug), "Skipping already visited node: ns=1;s=BrowseTests.Shared.Common"));
}

TEST_F(BrowseTest, InfoLinesStopBelowDepthThree) {
  logger::LogCapture capture;
  ASSERT_TRUE(client_->browseNode("ns=1;s=BrowseTests.Level1", 0).ok());
  const auto info = capture.messages(logger::Level::Info);
  EXPECT_TRUE(has(info, "Found node: Level1 (Path: Level1, ID: ns=1;s=BrowseTests.Level1, Class: NodeClassObject)"));
  EXPECT_TRUE(has(info,
                  "Found node: Level4 (Path: Level1.Level2.Level3.Level4, ID: "
                  "ns=1;s=BrowseTests.Level1.Level2.Level3.Level4, Class: NodeClassObject)"));
  // Counted from the start node, Level4 is at depth three and Level5 at depth four. Level5 is
  // missing from the log lines only; a walk with depth 0 still returns it, as DepthLimits shows.
  EXPECT_FALSE(capture.contains("Found node: Level5"));
  EXPECT_TRUE(has(capture.messages(logger::Level::Debug), "Completed browsing node Level1 with 1 children"));
}

// A well-formed ID that the server does not know is no error, so ok() alone does not prove that
// the node exists. Callers can tell from the name "unknown" together with node class 0.
TEST_F(BrowseTest, MissingStartNodeGivesAnEmptyUnknownRecordQuietly) {
  logger::LogCapture capture;
  auto missing = client_->browseNode("ns=1;s=NoSuchNode", 0);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->browseName, "unknown");
  EXPECT_EQ(missing->displayName, "unknown");
  EXPECT_EQ(missing->nodeClass, 0u);
  EXPECT_TRUE(missing->children.empty());
  EXPECT_EQ(capture.count(logger::Level::Warning), 0u);
}

TEST_F(BrowseTest, UnparsableStartNodeIsTheOnlyError) {
  auto r = client_->browseNode("ns=1;x=bad", 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("invalid node ID ns=1;x=bad: ", 0), 0u) << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
  // The message is the prefix followed by the cause's own text, so the parser's reason stays
  // readable in both places.
  EXPECT_TRUE(r.error().message().ends_with(r.error().cause()->message()));
}

// The simulator's Browse answers for a node in its endlessBrowse list carry
// fresh references and a new continuation point every time, as a broken or
// hostile server's may: the walk stops at the first bound it passes, after as
// many requests as that bound allows.
class EndlessBrowseTest : public BrowseTest {
 protected:
  void TearDown() override {
    // The endlessBrowse list is held by the simulator, not by the fixture, so an empty
    // configuration is sent before the base teardown.
    EXPECT_TRUE(sim_->setConfig("{}"));
    BrowseTest::TearDown();
  }
};

TEST_F(EndlessBrowseTest, TheWalkStopsAtTheFirstBoundItPasses) {
  const std::string node = "ns=1;s=BrowseTests.Mixed";
  // The joined pieces give {"endlessBrowse": ["ns=1;s=BrowseTests.Mixed"]}.
  ASSERT_TRUE(sim_->setConfig(R"({"endlessBrowse": [")" + node + R"("]})"));
  struct Case {
    const char* bound;
    BrowseLimits limits;
    std::string reason;
    size_t requests;  // Browse and BrowseNext; 0: not counted
  };
  // Each case sets the other bounds high enough that its own is passed first. Five pages make
  // exactly 5,000 references, which is still allowed; the sixth makes 6,000 and stops the walk,
  // hence 6 requests. With 3 pages allowed, the fourth answer stops it, hence 4. How many requests
  // fit into one second depends on the machine, so the time case has no count.
  const Case cases[] = {
      // The simulator answers 1,000 references a page.
      {"references", {.referencesPerWalk = 5'000}, "more than 5000 references in one walk", 6},
      {"pages",
       {.referencesPerWalk = 1'000'000, .pagesPerNode = 3},
       "node " + node + " answered more than 3 pages of references",
       4},
      {"time",
       {.referencesPerWalk = 1'000'000'000, .pagesPerNode = 1'000'000, .time = std::chrono::seconds(1)},
       "browsing took longer than 1 s",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    sim_->clearLog();
    // A budget adds up what a walk uses and stays overdrawn, so each case needs its own.
    BrowseBudget budget(c.limits);
    auto walked = client_->browseNode(node, 1, budget);
    ASSERT_FALSE(walked.ok());
    EXPECT_EQ(walked.error().message(), "browsing " + node + " stopped: " + c.reason);
    // The budget keeps the bare reason after the walk, while the returned error puts the node in
    // front of it.
    EXPECT_EQ(budget.overdrawn().message(), c.reason);
    if (c.requests != 0) {
      EXPECT_EQ(countRequests("Browse") + countRequests("BrowseNext"), c.requests);
    }
  }
}

}  // namespace
}  // namespace velmora::testing
