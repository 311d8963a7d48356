#include "broker/topic_filter.h"

namespace velmora {
namespace {

// The level of `text` that starts at `pos`, and moves `pos` past it and its "/".
std::string_view nextLevel(std::string_view text, size_t& pos) {
  const size_t end = text.find('/', pos);
  const std::string_view level = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
  return level;
}

}  // namespace

bool topicMatchesFilter(std::string_view filter, std::string_view topic) {
  if (!topic.empty() && topic.front() == '$' && !filter.empty() && (filter.front() == '+' || filter.front() == '#')) {
    return false;
  }
  size_t f = 0;
  size_t t = 0;
  while (f <= filter.size()) {
    const std::string_view filterLevel = nextLevel(filter, f);
    if (filterLevel == "#") return true;  // also matches the parent level itself
    if (t > topic.size()) return false;
    const std::string_view topicLevel = nextLevel(topic, t);
    if (filterLevel != "+" && filterLevel != topicLevel) return false;
  }
  return t > topic.size();
}

}  // namespace velmora
