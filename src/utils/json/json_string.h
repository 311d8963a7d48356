// JSON string text with the escapes of the gateway's messages.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Appends `text` as a quoted JSON string: \" and \\, \b \f \n \r \t, other
// control characters as \u00XX, "<" ">" "&" as \u003c \u003e \u0026, U+2028
// and U+2029 as \u2028 and \u2029, and every byte that does not belong to a
// valid UTF-8 sequence as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace velmora
