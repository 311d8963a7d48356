// The configuration files' YAML reader: aliases are shared, not copied, and
// a document whose aliases stand for too many nodes is refused.
#include "configs/yaml_tree.h"

#include <gtest/gtest.h>

#include "config_test_support.h"

namespace velmora::configs {
namespace {

// A scalar anchor and a list of `aliases` aliases to it.
std::string aliasList(int aliases) {
  std::string text = "a: &a x\nb: [";
  for (int i = 0; i < aliases; ++i) text += i ? ", *a" : "*a";
  return text + "]\n";
}

TEST(YamlTree, AliasesMayStandForTenThousandNodesInAll) {
  auto atBound = parseFirstYamlDocument(aliasList(static_cast<int>(kMaxAliasedNodes)));
  ASSERT_TRUE(atBound) << atBound.error().message();
  const YamlNode& root = ***atBound;
  const YamlNode& list = *root.entries[1].second;
  ASSERT_EQ(list.items.size(), kMaxAliasedNodes);
  // Shared with the anchored node, which keeps its anchor's name.
  EXPECT_EQ(list.items.back(), root.entries[0].second);
  EXPECT_EQ(root.entries[0].second->anchor, "a");

  auto beyond = parseFirstYamlDocument(aliasList(static_cast<int>(kMaxAliasedNodes) + 1));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "line 2, column 40005: aliases expand to more than 10000 nodes");
}

TEST(YamlTree, NestedAliasesCountAsTheCopiesTheyStandFor) {
  // 10^6 leaves from a few hundred bytes; refused at the first alias past the bound.
  auto bomb = parseFirstYamlDocument(testing::aliasBomb("bomb", 6));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message(), "line 5, column 47: aliases expand to more than 10000 nodes");
  // Two levels (111 nodes per alias of the second) pass.
  EXPECT_TRUE(parseFirstYamlDocument(testing::aliasBomb("small", 2)));
}

}  // namespace
}  // namespace velmora::configs
