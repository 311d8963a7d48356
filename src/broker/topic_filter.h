// MQTT topic filters ("+" one level, "#" the rest).
#pragma once

#include <string_view>

namespace velmora {

// True when `topic` matches `filter`. Topics starting with "$" match no
// filter that starts with a wildcard.
bool topicMatchesFilter(std::string_view filter, std::string_view topic);

}  // namespace velmora
