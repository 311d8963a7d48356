/*
 * Checks topicMatchesFilter against a table of filter and topic pairs, from literal and empty
 * levels to both wildcards and $-topics.
 */
#include "broker/topic_filter.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(TopicFilter, MatchesByLevelsAndWildcards) {
  struct Case {
    const char* filter;
    const char* topic;
    bool matches;
  };
  // A + takes exactly one level, even an empty one, so cmd/+/x matches cmd//x but cmd/+ does not
  // match cmd. A # also takes the parent level, and neither wildcard matches a first level
  // starting with $.
  const Case cases[] = {
      {"cmd/feed", "cmd/feed", true},
      {"cmd/feed", "cmd/feeder", false},
      {"cmd/feed", "cmd/feed/x", false},
      {"cmd/feed/x", "cmd/feed", false},
      {"cmd/+", "cmd/feed", true},
      {"cmd/+", "cmd/feed/x", false},
      {"cmd/+", "cmd", false},
      {"cmd/+/x", "cmd//x", true},
      {"+/+", "/a", true},
      {"cmd/#", "cmd", true},
      {"cmd/#", "cmd/a/b/c", true},
      {"cmd/#", "cmda", false},
      {"#", "any/thing", true},
      {"#", "$SYS/broker", false},
      {"+/broker", "$SYS/broker", false},
      {"$SYS/#", "$SYS/broker", true},
      {"cmd/", "cmd/", true},
      {"cmd/", "cmd", false},
  };
  for (const auto& c : cases) {
    // All rows share this line, so the message names the pair that failed.
    EXPECT_EQ(topicMatchesFilter(c.filter, c.topic), c.matches) << c.filter << " vs " << c.topic;
  }
}

}  // namespace
}  // namespace velmora
