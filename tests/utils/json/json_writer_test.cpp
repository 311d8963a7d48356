// The JSON text of value and status messages: one table of cases covering
// every writing rule, plus round-trip checks over many generated numbers and
// byte strings.
#include "utils/json/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>

#include "utils/json/json_number.h"
#include "utils/json/json_string.h"

namespace velmora {
namespace {

using opcua::BuiltinType;
using opcua::Variant;

// Wraps the bytes one by one as Byte scalars, so the writer gets an array of Byte and not a
// ByteString. The table expects base64 for both: FB FF BF 00 must give "+/+/AA==", not
// [251,255,191,0].
Variant byteArray(std::vector<uint8_t> bytes) {
  std::vector<Variant> elements;
  for (uint8_t b : bytes) elements.push_back(Variant::scalar(b));
  return Variant::array(BuiltinType::Byte, std::move(elements));
}

// T picks the type of the scalars and type labels the array, so the caller has to keep the two in
// step, as in int16_t with Int16. Dimensions left empty mean a plain list. With {2, 3} six values
// nest as two rows of three, while {2, 2} needs four values, so three stay flat.
template <class T>
Variant array(BuiltinType type, std::vector<T> values, std::vector<int32_t> dimensions = {}) {
  std::vector<Variant> elements;
  // Naming T instead of auto matters for bool: std::vector<bool> hands out proxy objects, and the
  // conversion to T gives Variant::scalar a real bool.
  for (T v : values) elements.push_back(Variant::scalar(std::move(v)));
  return Variant::array(type, std::move(elements), std::move(dimensions));
}

// A DateTime counts ticks of 100 ns, hence 10'000'000 per second on top of the tick number of the
// Unix epoch. An extraTicks of 2'500'000 is a quarter second and prints as ".25"; negative seconds
// give times before 1970.
opcua::DateTime utc(int64_t unixSeconds, int64_t extraTicks = 0) {
  return opcua::DateTime{opcua::DateTime::kUnixEpochTicks + unixSeconds * 10'000'000 + extraTicks};
}

// The flag and the value are separate fields, so both are set here. A default-constructed
// DataValue, with neither filled in, is expected to be written as null.
std::shared_ptr<const opcua::DataValue> dataValue(Variant value) {
  auto result = std::make_shared<opcua::DataValue>();
  result->hasValue = true;
  result->value = std::move(value);
  return result;
}

opcua::NodeId stringNode(uint16_t ns, std::string id) { return opcua::NodeId::fromString(ns, std::move(id)); }

// 2025-03-01T12:00:05Z
constexpr int64_t kMarch1st = 1740830405;

// One row of the table. The comparison is on the exact text, because parsing the output first
// would hide the key order, the escapes and the number notation that the rows are there to pin
// down.
struct Case {
  const char* name;
  // Members may be listed in any order; the expected text has them sorted by key bytes. "A" (65)
  // and "C" (67) therefore come before "b" (98).
  JsonObject message;
  std::string expected;
};

// JSON has no number for these values, so null is expected. Inside an array the null keeps its
// position: {0.5, NaN} becomes [0.5,null].
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The table is built on the first call and then shared, so it does not depend on the order in
// which globals of other source files are initialised.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Objects: compact, members in byte order of their keys.
      {"empty object", {}, "{}"},
      {"keys b, a, timestamp in byte order",
       {{"b", int64_t{2}}, {"a", int64_t{1}}, {"timestamp", std::string("t")}},
       R"({"a":1,"b":2,"timestamp":"t"})"},
      {"upper case sorts before lower case",
       {{"b", int64_t{1}}, {"A", int64_t{2}}, {"C", int64_t{3}}, {"timestamp", std::string("t")}},
       R"({"A":2,"C":3,"b":1,"timestamp":"t"})"},
      {"value message example",
       {{"Korlan2", int64_t{7}}, {"Korlan1", 12.35}, {"timestamp", std::string("2025-03-01T13:00:05+01:00")}},
       R"({"Korlan1":12.35,"Korlan2":7,"timestamp":"2025-03-01T13:00:05+01:00"})"},
      {"status message, name before timestamp",
       {{"Korlan1", Variant::scalar(int16_t{5})}, {"timestamp", std::string("2025-03-01T13:00:05Z")}},
       R"({"Korlan1":5,"timestamp":"2025-03-01T13:00:05Z"})"},
      {"status message, name after timestamp",
       {{"zone1", Variant::scalar(std::string("running"))}, {"timestamp", std::string("x")}},
       R"({"timestamp":"x","zone1":"running"})"},
      {"keys are escaped like text", {{"<k&>", true}}, R"({"\u003ck\u0026\u003e":true})"},

      // Text escapes.
      {"HTML characters", {{"v", std::string("a<b&c>d")}}, R"({"v":"a\u003cb\u0026c\u003ed"})"},
      {"quote and backslash", {{"v", std::string("say \"hi\" \\ bye")}}, R"({"v":"say \"hi\" \\ bye"})"},
      {"short control escapes", {{"v", std::string("\b\f\n\r\t")}}, R"({"v":"\b\f\n\r\t"})"},
      {"other control characters",
       {{"v", std::string("\x01\x1f", 2) + std::string(1, '\0')}},
       R"({"v":"\u0001\u001f\u0000"})"},
      {"DEL and slash stay", {{"v", std::string("\x7f/")}}, "{\"v\":\"\x7f/\"}"},
      {"line and paragraph separators", {{"v", std::string("a\u2028b\u2029c")}}, R"({"v":"a\u2028b\u2029c"})"},
      {"valid multi-byte text stays",
       {{"v", std::string("Füll\u20ac\U0001F600\uFFFD")}},
       "{\"v\":\"Füll\u20ac\U0001F600\uFFFD\"}"},
      {"invalid byte",
       {{"v", std::string("a\xff"
                          "b")}},
       R"({"v":"a\ufffdb"})"},
      {"overlong slash, one replacement per byte", {{"v", std::string("\xc0\xaf")}}, R"({"v":"\ufffd\ufffd"})"},
      {"encoded surrogate", {{"v", std::string("\xed\xa0\x80")}}, R"({"v":"\ufffd\ufffd\ufffd"})"},
      {"truncated sequence at the end", {{"v", std::string("x\xe2\x82")}}, R"({"v":"x\ufffd\ufffd"})"},
      {"above U+10FFFF", {{"v", std::string("\xf4\x90\x80\x80")}}, R"({"v":"\ufffd\ufffd\ufffd\ufffd"})"},
      {"lone continuation byte then valid text", {{"v", std::string("\x80\u00e9")}}, "{\"v\":\"\\ufffd\u00e9\"}"},

      // Doubles: ECMAScript text over the shortest round-trip digits.
      {"double with fraction", {{"v", 12.345}}, R"({"v":12.345})"},
      {"whole double has no .0", {{"v", 3.0}}, R"({"v":3})"},
      {"negative double", {{"v", -0.125}}, R"({"v":-0.125})"},
      {"zero and negative zero", {{"a", 0.0}, {"b", -0.0}}, R"({"a":0,"b":0})"},
      {"1e-6 is plain", {{"v", 0.000001}}, R"({"v":0.000001})"},
      {"below 1e-6 is exponent", {{"v", 1e-7}}, R"({"v":1e-7})"},
      {"negative small exponent", {{"v", -2.5e-7}}, R"({"v":-2.5e-7})"},
      {"just below 1e21 is plain", {{"v", 999999999999999900000.0}}, R"({"v":999999999999999900000})"},
      {"1e21 is exponent", {{"v", 1e21}}, R"({"v":1e+21})"},
      {"1.5e21", {{"v", 1.5e21}}, R"({"v":1.5e+21})"},
      {"shortest round trip", {{"v", 0.1 + 0.2}}, R"({"v":0.30000000000000004})"},
      {"largest double", {{"v", DBL_MAX}}, R"({"v":1.7976931348623157e+308})"},
      {"smallest subnormal", {{"v", 5e-324}}, R"({"v":5e-324})"},
      {"NaN and infinities become null, the rest stays",
       {{"a", kNaN}, {"b", kInf}, {"c", -kInf}, {"d", int64_t{1}}},
       R"({"a":null,"b":null,"c":null,"d":1})"},

      // Integers, Booleans, null.
      {"integer limits",
       {{"max", std::numeric_limits<int64_t>::max()}, {"min", std::numeric_limits<int64_t>::min()}},
       R"({"max":9223372036854775807,"min":-9223372036854775808})"},
      {"Booleans and none", {{"f", false}, {"n", std::monostate{}}, {"t", true}}, R"({"f":false,"n":null,"t":true})"},

      // OPC UA values passed unchanged, by built-in type.
      {"empty variant", {{"v", Variant()}}, R"({"v":null})"},
      {"integer types",
       {{"a", Variant::scalar(true)},
        {"b", Variant::scalar(int8_t{-128})},
        {"c", Variant::scalar(uint8_t{255})},
        {"d", Variant::scalar(int16_t{-3})},
        {"e", Variant::scalar(uint16_t{65535})},
        {"f", Variant::scalar(int32_t{-2147483647 - 1})},
        {"g", Variant::scalar(uint32_t{4294967295u})},
        {"h", Variant::scalar(int64_t{-9})},
        {"i", Variant::scalar(uint64_t{18446744073709551615u})}},
       R"({"a":true,"b":-128,"c":255,"d":-3,"e":65535,"f":-2147483648,"g":4294967295,"h":-9,"i":18446744073709551615})"},
      {"Float at single width",
       {{"a", Variant::scalar(0.1f)},
        {"b", Variant::scalar(2.5f)},
        {"c", Variant::scalar(1e-7f)},
        {"d", Variant::scalar(3.4028235e38f)},
        {"e", Variant::scalar(16777216.0f)}},
       R"({"a":0.1,"b":2.5,"c":1e-7,"d":3.4028235e+38,"e":16777216})"},
      {"Float NaN becomes null", {{"v", Variant::scalar(std::numeric_limits<float>::quiet_NaN())}}, R"({"v":null})"},
      {"Double variant", {{"a", Variant::scalar(1e-7)}, {"b", Variant::scalar(3.0)}}, R"({"a":1e-7,"b":3})"},
      {"String variant is escaped", {{"v", Variant::scalar(std::string("a<b"))}}, R"({"v":"a\u003cb"})"},
      {"DateTime with fraction",
       {{"v", Variant::scalar(utc(kMarch1st, 2'500'000))}},
       R"({"v":"2025-03-01T12:00:05.25Z"})"},
      {"DateTime whole seconds", {{"v", Variant::scalar(utc(kMarch1st))}}, R"({"v":"2025-03-01T12:00:05Z"})"},
      {"DateTime smallest tick",
       {{"v", Variant::scalar(utc(kMarch1st, 1))}},
       R"({"v":"2025-03-01T12:00:05.0000001Z"})"},
      {"DateTime before 1970", {{"v", Variant::scalar(utc(-1))}}, R"({"v":"1969-12-31T23:59:59Z"})"},
      {"DateTime zero is the OPC UA epoch",
       {{"v", Variant::scalar(opcua::DateTime{0})}},
       R"({"v":"1601-01-01T00:00:00Z"})"},
      {"DateTime clamped to the OPC UA range",
       {{"a", Variant::scalar(opcua::DateTime{-5})},
        {"b", Variant::scalar(opcua::DateTime{std::numeric_limits<int64_t>::max()})}},
       R"({"a":"1601-01-01T00:00:00Z","b":"9999-12-31T23:59:59Z"})"},
      {"DateTime leap day", {{"v", Variant::scalar(utc(951782400))}}, R"({"v":"2000-02-29T00:00:00Z"})"},
      {"ByteString as base64",
       {{"a", Variant::scalar(opcua::ByteString{{0x0A, 0xFF}})},
        {"b", Variant::scalar(opcua::ByteString{{1}})},
        {"c", Variant::scalar(opcua::ByteString{{1, 2, 3}})},
        {"d", Variant::scalar(opcua::ByteString{{}})},
        {"e", Variant::scalar(opcua::ByteString{{}, true})}},
       R"({"a":"Cv8=","b":"AQ==","c":"AQID","d":"","e":null})"},
      {"Byte array as base64", {{"v", byteArray({0xFB, 0xFF, 0xBF, 0x00})}}, R"({"v":"+/+/AA=="})"},
      {"arrays as JSON arrays",
       {{"a", array<int16_t>(BuiltinType::Int16, {1, -2, 3})},
        {"b", array<std::string>(BuiltinType::String, {"x", "<"})},
        {"c", array<double>(BuiltinType::Double, {0.5, kNaN})},
        {"d", array<bool>(BuiltinType::Boolean, {})}},
       R"({"a":[1,-2,3],"b":["x","\u003c"],"c":[0.5,null],"d":[]})"},
      {"multi-dimensional array nests, first dimension outermost",
       {{"v", array<int32_t>(BuiltinType::Int32, {1, 2, 3, 4, 5, 6}, {2, 3})}},
       R"({"v":[[1,2,3],[4,5,6]]})"},
      {"dimensions that do not fit give a flat array",
       {{"v", array<int32_t>(BuiltinType::Int32, {1, 2, 3}, {2, 2})}},
       R"({"v":[1,2,3]})"},

      // Structured values.
      {"LocalizedText gives its text",
       {{"v", Variant::scalar(opcua::LocalizedText{"en", "Fill & go"})}},
       R"({"v":"Fill \u0026 go"})"},
      {"QualifiedName with namespace prefix",
       {{"a", Variant::scalar(opcua::QualifiedName{0, "Name"})},
        {"b", Variant::scalar(opcua::QualifiedName{2, "Name"})}},
       R"({"a":"Name","b":"2:Name"})"},
      {"NodeId in string notation",
       {{"a", Variant::scalar(opcua::NodeId(0, 2258))}, {"b", Variant::scalar(stringNode(3, "Feed.Rate"))}},
       R"({"a":"i=2258","b":"ns=3;s=Feed.Rate"})"},
      {"ExpandedNodeId in string notation",
       {{"v", Variant::scalar(opcua::ExpandedNodeId{stringNode(0, "X"), "urn:plant", 0})}},
       R"({"v":"nsu=urn:plant;s=X"})"},
      {"Guid canonical text",
       {{"v",
         Variant::scalar(opcua::Guid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}})}},
       R"({"v":"72962B91-FA75-4AE6-8D28-B404DC7DAF63"})"},
      {"StatusCode gives its number", {{"v", Variant::scalar(opcua::StatusCode{0x80340000u})}}, R"({"v":2150891520})"},
      {"ExtensionObject gives body and typeId",
       {{"v", Variant::scalar(
                  opcua::ExtensionObject{opcua::NodeId(2, 5001), opcua::ExtensionObject::Encoding::Binary, {1, 2}})}},
       R"({"v":{"body":"AQI=","typeId":"ns=2;i=5001"}})"},
      {"XmlElement as text", {{"v", Variant::scalar(opcua::XmlElement{"<a/>"})}}, R"({"v":"\u003ca/\u003e"})"},
      {"nested Variant and DataValue give their value",
       {{"a", Variant::scalar(std::make_shared<const Variant>(Variant::scalar(int16_t{4})))},
        {"b", Variant::scalar(dataValue(Variant::scalar(std::string("s"))))},
        {"c", Variant::scalar(std::make_shared<const opcua::DataValue>())}},
       R"({"a":4,"b":"s","c":null})"},
  };
  return table;
}

// Uses EXPECT, so a failing row does not stop the rows after it, and the trace names the row that
// failed.
TEST(WriteJson, FollowsEveryRule) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writeJson(c.message), c.expected);
  }
}

// Every double and float, written and read back, gives the same value, and
// its text has the ECMAScript shape: plain digits for magnitudes in
// [1e-6, 1e21), otherwise one digit, an optional fraction and a signed exponent.
TEST(WriteJson, NumbersReadBackExactlyAndHaveTheEcmaScriptShape) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 random(20250301);
  // No leading zeros, and a fraction has to end in a nonzero digit: "3" and "0.000001" match,
  // "3.0" and "0.10" do not.
  const std::regex plain(R"(-?(0|[1-9][0-9]*)(\.[0-9]*[1-9])?)");
  // One nonzero digit stands before the point, and the exponent needs a sign and no leading zero:
  // "1e+21" matches, "1e21" and "1e-07" do not.
  const std::regex exponent(R"(-?[1-9](\.[0-9]*[1-9])?e[-+][1-9][0-9]*)");
  const auto check = [&](double value, const std::string& text, bool expectPlain) {
    SCOPED_TRACE(text);
    // Compared without a tolerance, since a text one digit too short reads back as a neighbouring
    // double. The sum 0.1 + 0.2 needs all of 0.30000000000000004.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
    EXPECT_TRUE(std::regex_match(text, expectPlain ? plain : exponent));
  };
  for (int i = 0; i < 20000; ++i) {
    // Used directly as the bits of a double, random bits reach very large, very small and negative
    // values, and also NaN and infinity.
    const uint64_t bits = random();
    double d;
    // Copying the bytes is the defined way to reinterpret them; a pointer cast would break the
    // aliasing rules. For even i the value is then replaced: the top 53 bits divided by 2^53 give
    // a fraction in [0, 1), scaled by a power of two from 2^-80 to 2^79. That runs from below
    // 1e-24 to about 6e23 and so covers both 1e-6 and 1e21.
    std::memcpy(&d, &bits, sizeof d);
    // Half of the cases from a range around the switch points of the notation.
    if (i % 2 == 0)
      d = std::ldexp(static_cast<double>(bits >> 11) / 9007199254740992.0, static_cast<int>(bits % 160) - 80);
    // NaN does not even equal itself, and neither pattern matches a non-finite value. Zero has to
    // go too: it lies below 1e-6, so the range test would demand an exponent for the text "0".
    if (!std::isfinite(d) || d == 0) continue;
    std::string text;
    appendJsonNumber(text, d);
    check(d, text, std::fabs(d) >= 1e-6 && std::fabs(d) < 1e21);

    float f = static_cast<float>(d);
    // Checked again after narrowing, because a finite nonzero double can become infinite or zero
    // as a float, as 1e300 and 1e-300 do.
    if (!std::isfinite(f) || f == 0) continue;
    // appendJsonNumber adds to the end of the string, so the digits of the double have to go
    // first.
    text.clear();
    appendJsonNumber(text, f);
    SCOPED_TRACE("float");
    // Read back with strtof, not strtod: "0.1" read as a double is not equal to 0.1f.
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
    // Shortest digits at single width never need more than 9 significant digits.
    EXPECT_LE(std::count_if(text.begin(), text.begin() + static_cast<long>(std::min(text.find('e'), text.size())),
                            [](char c) { return c >= '1' && c <= '9'; }),
              9)
        << text;
  }
}

// Any bytes give a JSON string that a strict reader (which rejects invalid
// UTF-8) accepts, with no raw "<", ">", "&" left; valid text reads back unchanged.
TEST(WriteJson, AnyBytesGiveValidJsonAndValidTextReadsBack) {
  std::mt19937 random(7);
  // Every piece is complete, valid UTF-8, so any sequence of them is valid too, including the
  // noncharacter U+FFFF. NUL is built with a length, since the literal "\0" would give an empty
  // string.
  const std::vector<std::string> pieces = {
      "a",      "<",      ">",      "&",          "\"",     "\\",    "/", "\x01", "\x1f", "\x7f", std::string(1, '\0'),
      "\u00e9", "\u2028", "\u2029", "\U0001F600", "\uFFFD", "\uFFFF"};
  for (int i = 0; i < 5000; ++i) {
    // Even rounds use valid text and can demand the same text back. Odd rounds use random bytes,
    // where invalid ones are replaced and cannot be recovered, so only the validity of the output
    // is checked.
    const bool validText = i % 2 == 0;
    std::string text;
    // From 0 to 23 pieces or bytes. Length 0 checks that empty text still gives a complete JSON
    // string.
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) {
      if (validText) {
        text += pieces[random() % pieces.size()];
      } else {
        // Bytes from 0x80 up seldom line up as UTF-8, so stray continuation bytes and sequences
        // cut off by the end of the text turn up often.
        text.push_back(static_cast<char>(random() % 256));
      }
    }
    std::string out;
    // The result is parsed below as a whole document, so the quotes around it have to come from
    // appendJsonString.
    appendJsonString(out, text);
    SCOPED_TRACE(out);
    // Has to be checked on the raw output, because the parser accepts these characters with or
    // without escapes.
    EXPECT_EQ(out.find_first_of("<>&"), std::string::npos);
    nlohmann::json parsed;
    // The parser throws on malformed JSON and on invalid UTF-8. ASSERT ends the test there, so the
    // comparison below never uses an unparsed value.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(out));
    if (validText) {
      EXPECT_EQ(parsed.get<std::string>(), text);
    }
  }
}

}  // namespace
}  // namespace velmora
