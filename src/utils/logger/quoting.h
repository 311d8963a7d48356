// How the key=value layout writes a value: bare when it is empty or made only
// of ASCII letters, digits and @ - . _ / ^ +; otherwise in double quotes with
// escapes (\" \\ \n \t ..., \xNN for other control bytes and bytes that are
// not UTF-8, \uNNNN for invisible code points), printable non-ASCII kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::logger {

bool needsQuoting(std::string_view value);
// The value in double quotes with the escapes above.
std::string quote(std::string_view value);
// The value as the key=value layout writes it.
std::string layoutValue(std::string_view value);

// Decodes one UTF-8 sequence at the start of `s`. Returns the code point and
// its length, or -1 and length 1 when the bytes are not valid UTF-8.
std::pair<int32_t, size_t> decodeUtf8(std::string_view s);

}  // namespace velmora::logger
