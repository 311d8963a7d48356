// Texts that come from outside (MQTT payloads, values and names sent by the
// OPC UA server, parser messages quoting them) are cut before they go into a
// log line or an error report, so a 50 MB payload cannot become a 50 MB line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// How much of a text from outside a log line shows.
inline constexpr size_t kMaxOutsideTextBytes = 1024;

// `text` as it is when it has at most `maxBytes` bytes; otherwise its first
// bytes up to `maxBytes`, cut between UTF-8 characters, followed by
// "… (<length> bytes)" with the length of the whole text.
std::string clipText(std::string_view text, size_t maxBytes = kMaxOutsideTextBytes);

}  // namespace velmora
