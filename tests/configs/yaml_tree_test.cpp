// The configuration files' YAML reader: aliases are shared, not copied, and
// a document whose aliases stand for too many nodes is refused.
#include "configs/yaml_tree.h"

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "configs/yaml_tree_writer.h"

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

// Only nodes reached more than once get a share name; a name given twice in
// the file is made unique, so the written file's aliases name the right node.
TEST(YamlTree, SharedNodesAreWrittenOnceUnderUniqueAnchors) {
  auto document = parseFirstYamlDocument("a: &x [1]\nb: *x\nc: &x {k: yes}\nd: *x\ne: &unused 5\nf: [*x]\n");
  ASSERT_TRUE(document && document->has_value());
  const YamlNode& root = ***document;
  EXPECT_EQ(root.entries[0].second->shareName, "x");
  EXPECT_EQ(root.entries[2].second->shareName, "x_2");
  EXPECT_EQ(root.entries[4].second->shareName, "");
  EXPECT_EQ(writeYamlTree(root), "a: &x\n  - 1\nb: *x\nc: &x_2\n  k: yes\nd: *x_2\ne: 5\nf:\n  - *x_2\n");

  // An edited copy keeps the share name: still alike, it is an alias again;
  // changed, it is written in full.
  const YamlNode& shared = *root.entries[2].second;
  auto alike = withYamlEntry(root, "d", withYamlEntry(shared, "k", yamlEntry(shared, "k")));
  EXPECT_EQ(writeYamlTree(*alike), writeYamlTree(root));
  auto changed = withYamlEntry(root, "d", withYamlEntry(shared, "k", yamlTextNode("yes")));
  EXPECT_EQ(writeYamlTree(*changed), "a: &x\n  - 1\nb: *x\nc: &x_2\n  k: yes\nd:\n  k: \"yes\"\ne: 5\nf:\n  - *x_2\n");
}

// The streamed list's items go to the reader one by one and are not kept:
// the tree never holds the list as a whole. A document with anchors is read
// again as a whole tree, after the items handed over are forgotten.
TEST(YamlTree, AStreamedListIsHandedOverItemByItemAndNotKept) {
  struct Case {
    const char* text;
    std::vector<std::string> handedOver;  // the items' first values, after any restart
    size_t keptItems;                     // in the tree's list
  };
  const Case cases[] = {
      {"groups: [{t: a}, {t: b}, [c]]\nother: [{t: x}]\n", {"a", "b", "c"}, 0},
      {"other: {groups: [{t: nested}]}\n", {}, 0},
      {"groups: [{t: a}, {t: b}]\nother: &o [x]\n", {}, 2},
      {"groups: [{t: a}, *o]\n", {}, 0},  // an unknown alias is the same error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> handedOver;
    YamlListStream stream;
    stream.key = "groups";
    stream.onItem = [&](const YamlNode& item) {
      handedOver.push_back(item.kind == YamlNode::Kind::Mapping ? item.entries.at(0).second->value
                                                                : item.items.at(0)->value);
    };
    stream.onRestart = [&] { handedOver.clear(); };
    auto streamed = parseFirstYamlDocument(c.text, stream);
    auto whole = parseFirstYamlDocument(c.text);
    ASSERT_EQ(static_cast<bool>(streamed), static_cast<bool>(whole));
    if (!whole) {
      EXPECT_EQ(streamed.error().message(), whole.error().message());
      continue;
    }
    EXPECT_EQ(handedOver, c.handedOver);
    YamlNodePtr list = yamlEntry(***streamed, "groups");
    if (list) {
      EXPECT_EQ(list->items.size(), c.keptItems);
    }
    // Nothing handed over: the tree is the whole document.
    if (c.handedOver.empty()) {
      EXPECT_TRUE(sameYamlContent(***streamed, ***whole));
    }
  }
}

}  // namespace
}  // namespace velmora::configs
