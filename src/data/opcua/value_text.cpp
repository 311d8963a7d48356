/*
 * Renders OPC UA values as plain text. valueText is the entry for a whole Variant: it walks arrays
 * itself and hands single values to scalarText, which picks a form by the type held. The two call
 * each other, because an array element or a wrapped value may again be a Variant. Numbers with a
 * fraction go through floatText and times through dateTimeText. Strings are written without
 * quotes, so the text is for reading and cannot be parsed back reliably.
 */
#include "data/opcua/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "data/opcua/time_text.h"

namespace velmora {
namespace {

std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes, even an incomplete one, becomes four characters: 4 bytes reserve (4
  // + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes of the last group count as zero, and the lines below put '=' in their place.
    // The single byte 0x4D gives "TQ==".
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// A JSON string literal with the characters that JSON requires escaped.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string bytesText(const std::vector<uint8_t>& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

std::string scalarText(const opcua::Variant::Scalar& scalar) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          // Must stand before the integral branch, since bool is an integral type too and would be
          // written as 1 or 0.
          return v ? "true" : "false";
        } else if constexpr (std::is_integral_v<T>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, float>) {
          // The flag makes floatText look for the shortest digits of a float. Treated as a double,
          // 0.1f would show as 0.10000000149011612.
          return floatText(v, true);
        } else if constexpr (std::is_same_v<T, double>) {
          return floatText(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, opcua::DateTime>) {
          return dateTimeText(v);
        } else if constexpr (std::is_same_v<T, opcua::Guid>) {
          return v.toString();
        } else if constexpr (std::is_same_v<T, opcua::ByteString>) {
          return bytesText(v.data);
        } else if constexpr (std::is_same_v<T, opcua::XmlElement>) {
          return v.xml;
        } else if constexpr (std::is_same_v<T, opcua::NodeId> || std::is_same_v<T, opcua::ExpandedNodeId>) {
          return v.toString();
        } else if constexpr (std::is_same_v<T, opcua::StatusCode>) {
          return std::to_string(v.code);
        } else if constexpr (std::is_same_v<T, opcua::QualifiedName>) {
          return v.namespaceIndex == 0 ? v.name : std::to_string(v.namespaceIndex) + ":" + v.name;
        } else if constexpr (std::is_same_v<T, opcua::LocalizedText>) {
          return v.text;
        } else if constexpr (std::is_same_v<T, opcua::ExtensionObject>) {
          return "{\"body\":" + jsonString(base64(v.body)) + ",\"typeId\":" + jsonString(v.typeId.toString()) + "}";
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const opcua::DataValue>>) {
          // Just the inner value is shown; its status and timestamps are left out.
          return v ? valueText(v->value) : "<nil>";
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const opcua::Variant>>) {
          return v ? valueText(*v) : "<nil>";
        } else if constexpr (std::is_same_v<T, opcua::DiagnosticInfo>) {
          return v.additionalInfo;
        } else {
          // The condition depends on T, so it fails only when a type reaches this branch. A new
          // alternative in the variant then stops the build until it gets a branch of its own.
          static_assert(sizeof(T) == 0, "every scalar type needs a text form");
        }
      },
      scalar);
}

}  // namespace

std::string floatText(double value, bool single) {
  // NaN and the infinities must leave here, because their to_chars text has no exponent and the
  // split at 'e' below relies on one.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits, in scientific form: [-]d[.ddd]e±xx.
  char buffer[64];
  const auto result =
      single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value), std::chars_format::scientific)
             : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  std::string sign;
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c == '-')
      sign = "-";
    else if (c != '.')
      digits += c;
  }
  int exponent = 0;
  std::string_view exponentText = text.substr(e + 1);
  // from_chars does not accept a leading plus sign, and the exponent would stay 0 if it were left
  // in place.
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  // Scientific form is used below 0.0001 and from one million on: 123456 stays as it is, 1000000
  // becomes "1e+06" and 0.00001 becomes "1e-05". The exponent has at least two digits.
  if (exponent < -4 || exponent >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp;
  }
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  // The three cases place the point before, after or inside the digits. 0.00012 has digits "12"
  // and point -3, so three zeros go in front; 1500 has "15" and point 4, so two zeros follow; 12.5
  // has "125" and point 2, so the digits are split.
  if (point <= 0) return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (point >= count) return sign + digits + std::string(static_cast<size_t>(point - count), '0');
  return sign + digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
}

// Elements are separated by one space and nested arrays get their own brackets, as in "[1 2 3]";
// an empty array gives "[]".
std::string valueText(const opcua::Variant& value) {
  if (value.isArray()) {
    std::string out = "[";
    const auto& elements = value.elements();
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) out += ' ';
      out += valueText(elements[i]);
    }
    return out + "]";
  }
  return scalarText(value.scalarValue());
}

}  // namespace velmora
