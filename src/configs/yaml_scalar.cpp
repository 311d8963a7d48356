/*
 * Decides what an unquoted YAML scalar means and writes texts and floats so that they keep their
 * meaning when read back. The resolver tries null, booleans and special floats first, then
 * integers, then other floats, and leaves the rest as text. The quoting check calls the same
 * resolver and adds the YAML 1.1 forms and the characters with a meaning in YAML syntax, so a
 * change to the resolver also changes which texts get quotes.
 */
#include "configs/yaml_scalar.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>

namespace velmora::configs {

// The sign is dropped for zero, so "-0" is written as 0.
std::string YamlInteger::decimal() const { return (negative && magnitude != 0 ? "-" : "") + std::to_string(magnitude); }

std::optional<int64_t> YamlInteger::toInt64() const {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  // The negative range reaches one further than the positive: magnitude 9223372036854775808 is
  // valid with a minus sign. It does not fit int64_t before negation, so the minimum is returned
  // directly.
  if (magnitude > kMax + 1) return std::nullopt;
  if (magnitude == kMax + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(magnitude);
}

namespace {

bool oneOf(std::string_view text, std::initializer_list<std::string_view> forms) {
  for (auto form : forms) {
    if (text == form) return true;
  }
  return false;
}

std::string withoutUnderscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// Takes the sign off, picks the base from the prefix and parses the remaining digits. "0755" is
// read in base 8 and gives 493, while a lone "0" stays decimal. The prefix tests ask for more than
// two characters, so a bare "0x" falls to the octal case and fails on the x.
std::optional<YamlInteger> parseInteger(std::string_view text) {
  YamlInteger result;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    result.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
    base = 8;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, result.magnitude, base);
  // Leftover characters, as in "1.5" or "12ab", and magnitudes beyond 64 bits are no integer.
  // Since magnitude is unsigned, from_chars also refuses a second sign, as in "+-5".
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return result;
}

std::optional<double> parseFloat(const std::string& text) {
  // The pattern is needed because from_chars alone would also accept words such as "-inf" and
  // "-nan", which are texts here.
  static const std::regex kFloat(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  if (!std::regex_match(text, kFloat)) return std::nullopt;
  std::string_view digits = text;
  // from_chars accepts a leading minus but not a plus.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ptr != digits.data() + digits.size()) return std::nullopt;
  // from_chars leaves value untouched in this case, so the result is picked from the text: "1e999"
  // gives infinity and "1e-999" gives zero. The pattern guarantees a character after the exponent
  // letter.
  if (ec == std::errc::result_out_of_range) {
    // Too large: infinite, like other YAML readers; too small: zero.
    bool huge = text.find_first_of("eE") == std::string::npos || text[text.find_first_of("eE") + 1] != '-';
    bool negative = text[0] == '-';
    if (huge) return negative ? -HUGE_VAL : HUGE_VAL;
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

PlainScalar resolvePlainScalar(std::string_view text) {
  PlainScalar out;
  // The empty text has to be settled here, because text[0] is read further down.
  if (oneOf(text, {"", "~", "null", "Null", "NULL"})) {
    out.kind = PlainScalar::Kind::Null;
    return out;
  }
  if (oneOf(text, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
    out.kind = PlainScalar::Kind::Bool;
    out.boolean = text[0] == 't' || text[0] == 'T';
    return out;
  }
  if (oneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    out.kind = PlainScalar::Kind::Float;
    out.floating = HUGE_VAL;
    return out;
  }
  if (oneOf(text, {"-.inf", "-.Inf", "-.INF"})) {
    out.kind = PlainScalar::Kind::Float;
    out.floating = -HUGE_VAL;
    return out;
  }
  if (oneOf(text, {".nan", ".NaN", ".NAN"})) {
    out.kind = PlainScalar::Kind::Float;
    out.floating = std::numeric_limits<double>::quiet_NaN();
    return out;
  }
  char first = text[0];
  bool numeric = (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.';
  if (!numeric) return out;
  // Underscores go only after the first character was checked, so "1_000" is 1000 but "_1" stays a
  // text.
  std::string plain = withoutUnderscores(text);
  // Integers come first, as "30" would pass as a float too. What fails here may still be a float:
  // "08" has no octal reading and becomes 8.0, and 18446744073709551616, one past the 64-bit
  // range, becomes a float as well.
  if (auto integer = parseInteger(plain)) {
    out.kind = PlainScalar::Kind::Integer;
    out.integer = *integer;
    return out;
  }
  if (auto floating = parseFloat(plain)) {
    out.kind = PlainScalar::Kind::Float;
    out.floating = *floating;
  }
  return out;
}

std::optional<bool> yaml11Bool(std::string_view text) {
  if (oneOf(text, {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
    return true;
  }
  if (oneOf(text, {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"})) {
    return false;
  }
  return std::nullopt;
}

namespace {

bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;
  if (resolvePlainScalar(text).kind != PlainScalar::Kind::Text) return true;
  // This tests whether there is a boolean, not whether it is true, so "no" is quoted as well as
  // "yes".
  if (yaml11Bool(text)) return true;
  // Sexagesimal numbers of YAML 1.1 (1:30) and the merge key.
  static const std::regex kBase60(R"(^[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?$)");
  // A YAML 1.1 reader takes 1:30 as 90. "1:75" does not match, since the parts after a colon end
  // at 59, and stays plain.
  if (text == "<<" || std::regex_match(std::string(text), kBase60)) return true;
  if (text.front() == ' ' || text.back() == ' ') return true;
  // Stricter than YAML demands: "-a" could stand plain but is quoted too.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(text.front()) != std::string_view::npos) {
    return true;
  }
  if (text.back() == ':') return true;
  // The blank is what matters: "a:b" and "a#b" stay plain, while "a: b" would read as a mapping
  // and "a #b" would lose its end to a comment.
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
    return true;
  }
  if (text == "---" || text == "...") return true;
  // With a signed char, the bytes of non-ASCII characters would be negative, count as control
  // characters and force quotes.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string yamlDoubleQuoted(std::string_view text, ControlEscapes style) {
  const char* hex = style == ControlEscapes::LowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c == 0 && style == ControlEscapes::UpperHexAndNul) {
          out += "\\0";
        } else if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          // The two halves of the byte index the digits: 0x1b gives 1 and 11, hence "1b" or "1B".
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string yamlText(std::string_view text) {
  if (!needsQuotes(text)) return std::string(text);
  return yamlDoubleQuoted(text, ControlEscapes::LowerHex);
}

std::string yamlFloat(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  // That takes at most 24 characters, so the buffer suffices.
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string out(buffer, ec == std::errc() ? ptr : buffer);
  // Keep a float a float when read back: 30 would read as an integer.
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

}  // namespace velmora::configs
