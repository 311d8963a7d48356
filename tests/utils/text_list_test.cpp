/*
 * Checks that a list of texts gives back what it was built from, by index and as a whole, and that
 * replacing one text leaves its neighbours intact.
 */
#include "utils/text_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

std::vector<std::string> texts(const TextList& list) { return list.toVector(); }

TEST(TextList, KeepsTextsInOrderEmptyOnesIncluded) {
  TextList list{"ns=2;s=Values.Double", "", "v1", "ein Text mit Umlaut: ä"};
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], "ns=2;s=Values.Double");
  EXPECT_EQ(list[1], "");
  EXPECT_EQ(list[3], "ein Text mit Umlaut: ä");
  EXPECT_EQ(list, TextList(std::vector<std::string>{"ns=2;s=Values.Double", "", "v1", "ein Text mit Umlaut: ä"}));
  // The parentheses keep the preprocessor from splitting the braced list at its commas into extra
  // macro arguments.
  EXPECT_NE(list, (TextList{"ns=2;s=Values.Double", "", "v1"}));
  // The same bytes split differently are a different list.
  EXPECT_NE((TextList{"ab", "c"}), (TextList{"a", "bc"}));
}

TEST(TextList, ReplacingATextMovesTheOnesAfterIt) {
  struct Case {
    const char* name;
    size_t index;
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"longer, first", 0, "alpha-long", {"alpha-long", "", "gamma", "delta"}},
      {"shorter, middle", 2, "g", {"alpha", "", "g", "delta"}},
      {"into an empty one", 1, "beta", {"alpha", "beta", "gamma", "delta"}},
      {"emptied, last", 3, "", {"alpha", "", "gamma", ""}},
      {"same length", 2, "GAMMA", {"alpha", "", "GAMMA", "delta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list for each case, so no replacement carries over into the next.
    TextList list{"alpha", "", "gamma", "delta"};
    list.replace(c.index, c.text);
    EXPECT_EQ(texts(list), c.expected);
    // Appending after the replacement shows that the end of the list is still right: four texts
    // stay four, so the new one lands at index 4.
    list.append("after");
    EXPECT_EQ(list[4], "after");
  }
}

}  // namespace
}  // namespace velmora
