/*
 * Decides whether a log value can stand bare and, if not, writes it in quotes with escapes.
 * layoutValue is the entry point: needsQuoting scans the bytes, and quote walks the text one
 * decoded code point at a time, using decodeUtf8 to tell valid characters from stray bytes. The
 * functions share no state.
 */
#include "utils/logger/quoting.h"

#include <cstdint>

namespace velmora::logger {
namespace {

// Takes an unsigned byte, so bytes from 0x80 up fail every test and non-ASCII text ends up quoted.
// Blanks, '=' and '"' are left out because they would blur where a key=value pair ends.
bool bareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

struct Range {
  int32_t lo, hi;
};

// Code points above U+007F that are not shown as they are: the C1 controls,
// the separators other than the ASCII blank, format characters, private use
// and non-characters. Unassigned code points count as printable.
constexpr Range kInvisible[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},        {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool printable(int32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE, U+xxFFFF
  // Both bounds are inclusive, and the whole table is scanned, so new ranges may go in at any
  // place.
  for (const auto& range : kInvisible) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  return true;
}

// Appends `prefix` and `value` as `width` lower-case hex digits.
void appendHex(std::string& out, const char* prefix, unsigned value, int width) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  // Goes from the highest digit to the lowest and pads with zeros: 0x85 at width 4 uses shifts 12,
  // 8, 4, 0 and gives 0085. Digits above the width would be lost.
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

// `s` must not be empty, since its first byte is read unchecked. Later bytes are checked against
// the size, so a sequence cut off at the end counts as invalid.
std::pair<int32_t, size_t> decodeUtf8(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  // Lead bytes 0xC0 and 0xC1 are excluded because they could only encode ASCII in two bytes.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return {((c & 0x1F) << 6) | (b(1) & 0x3F), 2};
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. The check below refuses values that fit a
    // shorter form, and the surrogates.
    int32_t r = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    int32_t r = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  // Length 1 lets the caller go on at the next byte: a lone E2 82 comes out of quote as \xe2\x82.
  return {-1, 1};
}

bool needsQuoting(std::string_view value) {
  for (unsigned char c : value) {
    if (!bareChar(c)) return true;
  }
  return false;
}

std::string quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  while (!value.empty()) {
    auto [r, len] = decodeUtf8(value);
    if (r < 0) {
      // Quote and backslash are tested before printable, which would let them through unescaped.
      appendHex(out, "\\x", static_cast<unsigned char>(value[0]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (printable(r)) {
      out.append(value.substr(0, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            appendHex(out, "\\x", static_cast<unsigned>(r), 2);
          } else if (r < 0x10000) {
            appendHex(out, "\\u", static_cast<unsigned>(r), 4);
          } else {
            appendHex(out, "\\U", static_cast<unsigned>(r), 8);
          }
      }
    }
    value.remove_prefix(len);
  }
  out += '"';
  return out;
}

// An empty value has no byte that needs quoting and stays empty, whereas quote alone would give
// two quote marks.
std::string layoutValue(std::string_view value) { return needsQuoting(value) ? quote(value) : std::string(value); }

}  // namespace velmora::logger
