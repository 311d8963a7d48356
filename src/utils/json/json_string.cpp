#include "utils/json/json_string.h"

#include <array>
#include <cstdint>

namespace velmora {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What an ASCII byte becomes: 0 = itself, 1 = a \u00XX escape, or the letter
// of its short escape.
constexpr std::array<char, 128> makeAsciiEscapes() {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = 1;
  table['>'] = 1;
  table['&'] = 1;
  return table;
}
constexpr std::array<char, 128> kAsciiEscapes = makeAsciiEscapes();

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence of two or more bytes that starts at
// text[i], or 0 when the byte at i does not start one. Overlong forms,
// surrogates and code points above U+10FFFF are not valid.
size_t validSequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  const size_t left = text.size() - i;
  const uint8_t lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) {
    return left >= 2 && isContinuation(byte(1)) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const uint8_t second = byte(1);
    const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return second >= low && second <= high && isContinuation(byte(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const uint8_t second = byte(1);
    const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return second >= low && second <= high && isContinuation(byte(2)) && isContinuation(byte(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t runStart = 0;  // start of the bytes copied as they are
  size_t i = 0;
  const auto flush = [&](size_t end) { out.append(text.data() + runStart, end - runStart); };
  while (i < text.size()) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80) {
      const char escape = kAsciiEscapes[byte];
      if (escape == 0) {
        ++i;
        continue;
      }
      flush(i);
      if (escape == 1) {
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      } else {
        out.push_back('\\');
        out.push_back(escape);
      }
      runStart = ++i;
      continue;
    }
    const size_t length = validSequenceLength(text, i);
    if (length == 0) {
      flush(i);
      out.append("\\ufffd");
      runStart = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8, E2 80 A9) break JavaScript string literals.
    if (length == 3 && byte == 0xE2 && static_cast<uint8_t>(text[i + 1]) == 0x80 &&
        (static_cast<uint8_t>(text[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out.append(static_cast<uint8_t>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += length;
      runStart = i;
      continue;
    }
    i += length;
  }
  flush(text.size());
  out.push_back('"');
}

}  // namespace velmora
