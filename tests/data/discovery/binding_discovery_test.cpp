/*
 * Runs binding discovery against an in-memory address space and checks what it finds, what it logs
 * and what it writes into the configured endpoints. A test builds a tree of nodes, calls
 * discoverBindings() with the root, and reads the result, the captured stderr and its own value
 * bindings, which are updated in place. The walk goes from the root to ApiFeeding and its
 * handshake folders, to marker nodes beside it, and along the endpoint paths. The last tests call
 * the path resolver directly.
 */
#include "data/discovery/binding_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configs/service_config.h"
#include "fake_address_space.h"

namespace velmora::discovery {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velmora::testing::FakeAddressSpace;

const char* kRoot = "ns=1;s=ServerInterfaces";

// The interface folder of a typical controller.
void addHandshake(FakeAddressSpace& space, const std::string& folder, const std::string& prefix,
                  const std::vector<std::string>& names) {
  // The arguments are parent ID, node ID and browse name. Discovery matches on the name, while the
  // prefixed ID is what ends up in the bindings, so a test can tell from an ID which folder it
  // came from.
  for (const auto& name : names) space.add(folder, prefix + name, name);
}

// Returned by value, so a test can add nodes or failures to its own tree. The weight node lies
// directly below ApiFeeding and serves as the target of endpoint paths.
FakeAddressSpace typicalServer() {
  FakeAddressSpace space;
  space.add("", kRoot, "ServerInterfaces");
  space.add(kRoot, "ns=1;s=ApiFeeding", "ApiFeeding");
  space.add("ns=1;s=ApiFeeding", "ns=1;s=Get", "GetApiData");
  addHandshake(space, "ns=1;s=Get", "ns=1;s=Get.", {"requestStatus", "state", "system", "systems"});
  space.add("ns=1;s=ApiFeeding", "ns=1;s=Set", "SetApiData");
  addHandshake(space, "ns=1;s=Set", "ns=1;s=Set.", {"requestStatus", "command", "system", "systems"});
  space.add("ns=1;s=ApiFeeding", "ns=1;s=weight", "weight");
  return space;
}

class BindingDiscoveryTest : public ::testing::Test {
 protected:
  std::vector<PublishValueConfigs> values_;  // the value bindings discovery resolves
};

TEST_F(BindingDiscoveryTest, FindsBothHandshakesBelowApiFeeding) {
  auto space = typicalServer();
  ::testing::internal::CaptureStderr();
  // Passes 7 as the depth where other tests pass 0; the browsed list below shows that it has no
  // effect.
  auto found = discoverBindings(space, values_, kRoot, 7);
  // Ends the capture begun before the call. GoogleTest allows one stderr capture at a time, so the
  // pair has to stay together, and the log is fetched before an assertion can leave the test.
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.ok()) << found.error().message();

  ASSERT_TRUE(found->publishingStatus.has_value());
  const auto& status = *found->publishingStatus;
  // The binding fields do not all carry the names of their nodes: statusValueNodeId comes from the
  // child "state", systemLengthNodeId from "systems".
  EXPECT_EQ(status.requestStatusNodeId, "ns=1;s=Get.requestStatus");
  EXPECT_EQ(status.statusValueNodeId, "ns=1;s=Get.state");
  EXPECT_EQ(status.systemNodeId, "ns=1;s=Get.system");
  EXPECT_EQ(status.systemLengthNodeId, "ns=1;s=Get.systems");
  EXPECT_EQ(status.path, "ApiFeeding.GetApiData");

  ASSERT_EQ(found->subscribingStatus.size(), 1u);
  EXPECT_EQ(found->subscribingStatus[0].commandNodeId, "ns=1;s=Set.command");
  EXPECT_EQ(found->subscribingStatus[0].path, "ApiFeeding.SetApiData");
  EXPECT_TRUE(found->tavixNodes.empty());

  // The walk's depths are fixed: root 1, ApiFeeding 2, whatever maxDepth says.
  EXPECT_EQ(space.browsed, (std::vector<std::string>{kRoot, "ns=1;s=ApiFeeding"}));
  EXPECT_THAT(log, HasSubstr("✓ Found ServerInterfaces with 1 children"));
  EXPECT_THAT(log, HasSubstr("✓ Discovered publishingStatus bindings"));
  EXPECT_THAT(log, HasSubstr("✓ Discovered subscribingStatus bindings"));
}

// The two rules pull in opposite directions. Of the two ApiFeeding nodes a1 is used, so g3 below
// a2 is never a candidate; within a1 the later g2 replaces g1. The missing SetApiData gives an
// empty list, not an error.
TEST_F(BindingDiscoveryTest, FirstApiFeedingAndLastGetApiDataWin) {
  FakeAddressSpace space;
  space.add("", kRoot, "ServerInterfaces");
  space.add(kRoot, "a1", "ApiFeeding");
  space.add(kRoot, "a2", "ApiFeeding");
  space.add("a1", "g1", "GetApiData");
  addHandshake(space, "g1", "g1.", {"requestStatus", "state", "system", "systems"});
  space.add("a1", "g2", "GetApiData");
  addHandshake(space, "g2", "g2.", {"requestStatus", "state", "system", "systems"});
  space.add("a2", "g3", "GetApiData");
  addHandshake(space, "g3", "g3.", {"requestStatus", "state", "system", "systems"});

  auto found = discoverBindings(space, values_, kRoot, 0);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->publishingStatus.has_value());
  EXPECT_EQ(found->publishingStatus->requestStatusNodeId, "g2.requestStatus");
  EXPECT_TRUE(found->subscribingStatus.empty());
}

// A set is taken whole or not at all: three of four children, or one whose name differs in case,
// give no set and a log line. Discovery itself still succeeds, so a caller has to look at the sets
// and not only at ok().
TEST_F(BindingDiscoveryTest, MissingOrMisnamedChildrenLeaveTheSetAbsent) {
  FakeAddressSpace space;
  space.add("", kRoot, "ServerInterfaces");
  space.add(kRoot, "af", "ApiFeeding");
  space.add("af", "g", "GetApiData");
  addHandshake(space, "g", "g.", {"requestStatus", "state", "system"});  // no systems
  space.add("af", "s", "SetApiData");
  addHandshake(space, "s", "s.", {"RequestStatus", "command", "system", "systems"});  // case differs
  space.add("af", "x", "getApiData");

  ::testing::internal::CaptureStderr();
  auto found = discoverBindings(space, values_, kRoot, 0);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->publishingStatus.has_value());
  EXPECT_TRUE(found->subscribingStatus.empty());
  EXPECT_THAT(log, HasSubstr("Not all publishingStatus bindings found in ApiFeeding.GetApiData"));
  EXPECT_THAT(log, HasSubstr("Not all subscribingStatus bindings found in ApiFeeding.SetApiData"));
}

TEST_F(BindingDiscoveryTest, WithoutApiFeedingNothingChanges) {
  FakeAddressSpace space;
  space.add("", kRoot, "ServerInterfaces");
  space.add(kRoot, "other", "apifeeding");
  space.add("other", "w", "weight");
  // The path would resolve in this tree, as apifeeding and weight both exist. That the node ID
  // stays ns=9;i=1 shows that endpoints are not updated when ApiFeeding is absent.
  values_ = {{"t", 1, {{"w", "Int", "apifeeding.weight", "ns=9;i=1"}}}};

  ::testing::internal::CaptureStderr();
  auto found = discoverBindings(space, values_, kRoot, 0);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "ApiFeeding node not found under ServerInterfaces");
  EXPECT_THAT(log, HasSubstr("ApiFeeding node not found. Available children:"));
  EXPECT_THAT(log, HasSubstr("  - apifeeding (ID: other)"));
  EXPECT_EQ(values_[0].endpoints[0].nodeId, "ns=9;i=1");
}

TEST_F(BindingDiscoveryTest, UnbrowsableRootIsAnErrorWithItsCause) {
  FakeAddressSpace space;
  space.failBrowse(kRoot);
  auto found = discoverBindings(space, values_, kRoot, 0);
  ASSERT_FALSE(found.ok());
  EXPECT_THAT(found.error().message(), HasSubstr("failed to browse ServerInterfaces: invalid node ID"));
  // The browse error is kept as the cause besides being quoted in the message.
  ASSERT_NE(found.error().cause(), nullptr);
}

// A marker has "Tavix" anywhere in its name, with that exact case. Of the nodes added here two
// count: PlantTavix2 with one set, and TavixEmpty, which is listed although it has none.
// TavixBroken is logged and dropped without failing the discovery.
TEST_F(BindingDiscoveryTest, MarkerNodesAreDirectChildrenNamedTavix) {
  auto space = typicalServer();
  space.add(kRoot, "m1", "PlantTavix2");
  space.add("m1", "m1g", "GetApiData");
  addHandshake(space, "m1g", "m1g.", {"requestStatus", "state", "system", "systems"});
  space.add(kRoot, "m2", "TavixEmpty");
  space.add(kRoot, "m3", "TavixBroken");
  space.failBrowse("m3");
  space.add(kRoot, "m4", "tavix");                      // case differs: not a marker
  space.add("ns=1;s=ApiFeeding", "deep", "DeepTavix");  // not a direct child

  ::testing::internal::CaptureStderr();
  auto found = discoverBindings(space, values_, kRoot, 0);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->tavixNodes.size(), 2u);
  EXPECT_EQ(found->tavixNodes[0].name, "PlantTavix2");
  ASSERT_TRUE(found->tavixNodes[0].publishingStatus.has_value());
  EXPECT_EQ(found->tavixNodes[0].publishingStatus->path, "PlantTavix2.GetApiData");
  // Unlike the main result, which holds a list of command sets, a marker has at most one, so it is
  // an optional.
  EXPECT_FALSE(found->tavixNodes[0].subscribingStatus.has_value());
  EXPECT_EQ(found->tavixNodes[1].name, "TavixEmpty");
  // Marker sets never feed the main result.
  EXPECT_EQ(found->publishingStatus->requestStatusNodeId, "ns=1;s=Get.requestStatus");
  EXPECT_THAT(log, HasSubstr("  Failed to browse TavixBroken: "));
  EXPECT_THAT(log, HasSubstr("✓ Discovered 2 Tavix nodes"));
  EXPECT_THAT(log, HasSubstr("  ✓ Found PlantTavix2.GetApiData: m1g"));
}

TEST_F(BindingDiscoveryTest, ResolvesEndpointPathsInMemory) {
  auto space = typicalServer();
  // Paths start below the root, whose own name is not part of them. The three endpoints cover a
  // path that resolves, an empty one that is skipped, and one that fails; the last two keep their
  // configured IDs, and the call succeeds all the same.
  values_ = {{"t",
              1,
              {{"a", "Int", "ApiFeeding.weight", "old1"},
               {"b", "Int", "", "old2"},
               {"c", "Int", "ApiFeeding.Missing.x", "old3"}}}};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(discoverBindings(space, values_, kRoot, 0).ok());
  std::string log = ::testing::internal::GetCapturedStderr();
  const auto& endpoints = values_[0].endpoints;
  EXPECT_EQ(endpoints[0].nodeId, "ns=1;s=weight");
  EXPECT_EQ(endpoints[1].nodeId, "old2");
  EXPECT_EQ(endpoints[2].nodeId, "old3");
  EXPECT_THAT(log, HasSubstr("    ✓ Resolved ApiFeeding.weight -> ns=1;s=weight"));
  // The message names the segment that failed and the node it was sought under. The walk ends
  // there, so the final "x" is not looked up.
  EXPECT_THAT(log, HasSubstr("    ✗ Failed to resolve path ApiFeeding.Missing.x: node 'Missing' not found under "
                             "ns=1;s=ApiFeeding"));
}

// A server whose Browse pages never end: wherever discovery meets it, the
// walk stops at a bound of the budget and discovery fails, with every
// endpoint left as configured, also one resolved before.
TEST_F(BindingDiscoveryTest, EndlessBrowsePagesEndTheDiscoveryAtABound) {
  struct Case {
    const char* where;
    std::string endless;
    BrowseLimits limits;
    std::string error;
  };
  const std::string references = " stopped: more than 100000 references in one walk";
  // The cases follow the order of the walk. The marker case raises the reference limit to
  // 1,000,000 so that the limit of 5 pages is reached first; with the defaults the 100000
  // references could end the walk instead. A time limit of zero seconds already stops the browse
  // of the root.
  const std::vector<Case> cases = {
      {"the root", kRoot, {}, std::string("failed to browse ServerInterfaces: browsing ") + kRoot + references},
      {"ApiFeeding", "ns=1;s=ApiFeeding", {}, "failed to browse ApiFeeding: browsing ns=1;s=ApiFeeding" + references},
      {"a marker node",
       "m1",
       {.referencesPerWalk = 1'000'000, .pagesPerNode = 5},
       "failed to browse PlantTavix2: browsing m1 stopped: node m1 answered more than 5 pages of references"},
      {"a path step",
       "ns=1;s=Values",
       {},
       "failed to resolve path Values.x: failed to browse ns=1;s=Values: browsing ns=1;s=Values" + references},
      {"out of time",
       "",
       {.time = std::chrono::seconds(0)},
       std::string("failed to browse ServerInterfaces: browsing ") + kRoot + " stopped: browsing took longer than 0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto space = typicalServer();
    space.add(kRoot, "m1", "PlantTavix2");
    space.add(kRoot, "ns=1;s=Values", "Values");
    space.endless(c.endless);
    // The first path can be resolved and the second leads into the endless node of the path step
    // case. There old1 has to survive although its new ID was already known, so a failed discovery
    // leaves no half-updated list.
    values_ = {{"t", 1, {{"a", "Int", "ApiFeeding.weight", "old1"}, {"b", "Int", "Values.x", "old2"}}}};

    ::testing::internal::CaptureStderr();
    auto found = discoverBindings(space, values_, kRoot, 0, c.limits);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(), c.error);
    // A marker that cannot be browsed is logged with these words and skipped. A marker that uses
    // up the budget must not take that route, because the whole discovery has to end.
    EXPECT_THAT(log, Not(HasSubstr("Failed to browse")));
    const auto& endpoints = values_[0].endpoints;
    EXPECT_EQ(endpoints[0].nodeId, "old1");
    EXPECT_EQ(endpoints[1].nodeId, "old2");
  }
}

TEST(ResolvePathTest, SegmentsAreExactAndEmptyOnesAreKept) {
  auto space = typicalServer();
  // A child with an empty name, so that a path with a trailing dot has something to match.
  space.add("ns=1;s=weight", "empty", "");
  struct Case {
    std::string path;
    std::string expected;  // node ID, or "!" + error text
  };
  // Splitting keeps empty segments: "ApiFeeding..weight" becomes "ApiFeeding", "" and "weight" and
  // fails at the second. "ApiFeeding.weight." ends in an empty segment, which finds the nameless
  // child of weight, while the same ending below GetApiData finds nothing.
  const std::vector<Case> cases = {
      {"ApiFeeding", "ns=1;s=ApiFeeding"},
      {"ApiFeeding.GetApiData.state", "ns=1;s=Get.state"},
      {"ApiFeeding.getApiData", "!node 'getApiData' not found under ns=1;s=ApiFeeding"},
      {"ApiFeeding..weight", "!node '' not found under ns=1;s=ApiFeeding"},
      {"ApiFeeding.weight.", "empty"},
      {"ApiFeeding.GetApiData.", "!node '' not found under ns=1;s=Get"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new budget with the default limits for each path, so that no case depends on those before
    // it.
    BrowseBudget budget;
    auto resolved = resolvePathToNodeId(space, kRoot, c.path, budget);
    if (c.expected.front() == '!') {
      ASSERT_FALSE(resolved.ok());
      // Drops the "!" mark and compares the whole error text.
      EXPECT_EQ(resolved.error().message(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(resolved.ok()) << resolved.error().message();
      EXPECT_EQ(*resolved, c.expected);
    }
  }
}

TEST(ResolvePathTest, BrowseFailureNamesTheNode) {
  auto space = typicalServer();
  space.failBrowse("ns=1;s=ApiFeeding");
  BrowseBudget budget;
  auto resolved = resolvePathToNodeId(space, kRoot, "ApiFeeding.GetApiData", budget);
  ASSERT_FALSE(resolved.ok());
  EXPECT_THAT(resolved.error().message(), HasSubstr("failed to browse ns=1;s=ApiFeeding: "));
  // The root and the failed ApiFeeding node: the failure is not retried, and GetApiData is not
  // tried after it.
  EXPECT_EQ(space.browsed.size(), 2u);
}

}  // namespace
}  // namespace velmora::discovery
