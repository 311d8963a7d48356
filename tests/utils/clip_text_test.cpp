// Texts from outside are cut for log lines, between UTF-8 characters, with
// their whole length shown.
#include "utils/clip_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ClipText, CutsLongTextsBetweenCharactersAndShowsTheirLength) {
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    std::string expected;
  };
  const std::string euro = "€";  // three bytes
  const std::vector<Case> cases = {
      {"short", "abc", 4, "abc"},
      {"exactly the bound", "abcd", 4, "abcd"},
      {"one byte over", "abcde", 4, "abcd… (5 bytes)"},
      {"cut inside a character goes back to its start", "ab" + euro + "x", 4, "ab… (6 bytes)"},
      {"cut right after a character keeps it", "a" + euro + "xy", 4, "a€… (6 bytes)"},
      {"empty", "", 4, ""},
      {"the default bound", std::string(52428800, 'x'), kMaxOutsideTextBytes,
       std::string(1024, 'x') + "… (52428800 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clipText(c.text, c.max), c.expected);
  }
}

}  // namespace
}  // namespace velmora
