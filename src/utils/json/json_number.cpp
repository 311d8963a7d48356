#include "utils/json/json_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace velmora {
namespace {

// Writes the number given by its shortest scientific text (as std::to_chars
// gives it: "-1.25e+03") by the ECMAScript Number-to-String rules.
void appendEcmaScript(std::string& out, std::string_view scientific) {
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const size_t ePos = scientific.find('e');
  const std::string_view mantissa = scientific.substr(0, ePos);
  int exponent = 0;
  std::from_chars(scientific.data() + ePos + 1 + (scientific[ePos + 1] == '+' ? 1 : 0),
                  scientific.data() + scientific.size(), exponent);

  char digits[24];
  int k = 0;  // number of significant digits
  for (char c : mantissa) {
    if (c != '.') digits[k++] = c;
  }
  const std::string_view d(digits, static_cast<size_t>(k));
  const int n = exponent + 1;  // position of the decimal point after the first digit

  if (k <= n && n <= 21) {  // whole number
    out.append(d);
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {  // point inside the digits
    out.append(d.substr(0, static_cast<size_t>(n)));
    out.push_back('.');
    out.append(d.substr(static_cast<size_t>(n)));
  } else if (-6 < n && n <= 0) {  // small: leading zeros after the point
    out.append("0.");
    out.append(static_cast<size_t>(-n), '0');
    out.append(d);
  } else {  // exponent form
    out.push_back(d[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(d.substr(1));
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    char exponentText[8];
    const auto end = std::to_chars(exponentText, exponentText + sizeof exponentText, std::abs(n - 1)).ptr;
    out.append(exponentText, end);
  }
}

template <class T>
void appendFloating(std::string& out, T value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (value == 0) {  // also -0, which ECMAScript writes as 0
    out.push_back('0');
    return;
  }
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  appendEcmaScript(out, std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

template <class T>
void appendInteger(std::string& out, T value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

}  // namespace

void appendJsonNumber(std::string& out, double value) { appendFloating(out, value); }
void appendJsonNumber(std::string& out, float value) { appendFloating(out, value); }
void appendJsonInteger(std::string& out, int64_t value) { appendInteger(out, value); }
void appendJsonInteger(std::string& out, uint64_t value) { appendInteger(out, value); }

}  // namespace velmora
