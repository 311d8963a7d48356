// convertValue: the whole table of configured names against the OPC UA type
// read, with the notes on text forms, rounding, truncation and times.
#include "service/convert_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/json/json_writer.h"
#include "value_helpers.h"

namespace velmora::testing {
namespace {

// One row of the table: a configured name, the value read and the result. The expected value also
// fixes the kind of the result, so a number passed on as an OPC UA value and the same number
// converted to a plain integer are different expectations.
struct Case {
  const char* datatype;
  opcua::Variant read;
  JsonValue expected;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// With NaN this covers doubles that have no integer form: under "Int" they give no value, under
// "String" the words NaN, +Inf and -Inf. NaN under "Bool" is true because it does not equal zero.
const double kInf = std::numeric_limits<double>::infinity();

// Expects the value to stay an OPC UA value. An SByte of -5 under "Int" passes through like this,
// while an Int16 of -3 becomes a plain integer and is written with i().
JsonValue same(const opcua::Variant& v) { return v; }
// Building the string explicitly keeps the result a text; a bare character pointer could also
// convert to a Boolean.
JsonValue s(const char* text) { return std::string(text); }
// Integers are expected as signed 64-bit. A UInt64 keeps its bits and is read as signed, so
// 18446744073709551615, with all 64 bits set, becomes -1, and 9223372036854775808 becomes the
// smallest int64.
JsonValue i(int64_t v) { return v; }
JsonValue d(double v) { return v; }
JsonValue b(bool v) { return v; }
// Stands for no value. It is expected when nothing was read, except under "Bool" and "String", and
// when a double cannot become an int64: 9.2e18 still fits below 2^63, about 9.223e18, but 1e19 and
// -9.3e18 do not.
const JsonValue kNone = std::monostate{};

opcua::Variant int16Array() {
  return opcua::Variant::array(opcua::BuiltinType::Int16, {v<int16_t>(1), v<int16_t>(2), v<int16_t>(3)});
}
// The second element contains a space on purpose: the text form [a b c] joins elements with spaces
// and adds no quotes, so it does not show where one element ends.
opcua::Variant stringArray() { return opcua::Variant::array(opcua::BuiltinType::String, {text("a"), text("b c")}); }
// The empty second element must remain visible as [] inside the outer brackets, giving [[1 2] []].
opcua::Variant byteStringArray() {
  return opcua::Variant::array(opcua::BuiltinType::ByteString, {bytes({1, 2}), bytes({})});
}
opcua::Variant localized() { return v(opcua::LocalizedText{"en", "Hello"}); }
// The text form of an extension object is JSON with its body in base64: the bytes 1, 2, 3 become
// AQID. The type id lies in namespace 0, which is left out of the text, so it reads i=5.
opcua::Variant extension() {
  opcua::ExtensionObject object;
  object.typeId = opcua::NodeId(0, 5);
  object.encoding = opcua::ExtensionObject::Encoding::Binary;
  object.body = {1, 2, 3};
  return v(object);
}
opcua::Variant guidValue() {
  // The first two of the eight trailing bytes, 8D and 28, form the fourth group of the text and
  // the other six the last one. The digits come out in upper case, unlike the lower-case
  // hexadecimal of a ByteString.
  return v(opcua::Guid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}});
}

// Names are compared by exact case, and a name without a rule of its own, such as "Int16", "int"
// or the empty one, takes the fallback. The fallback goes by the type read, so "Int16" does not
// narrow anything: a UInt64 under it still fills 64 bits.
TEST(ConvertValue, FollowsTheTableOfNamesAndReadTypes) {
  // DateTime counts ticks of 100 ns, so 2,500,000 extra ticks are .25 s and a single tick is
  // .0000001 s. The "String" form keeps that fraction, while the RFC 3339 form drops it without
  // rounding: 9,999,999 ticks still show second 05. A text under "DateTime" is rewritten only when
  // it is a valid time; 29 February 2025, hour 24 or a missing offset leave it as it was. A status
  // code is written as a decimal number, 0x80340000 as 2150891520.
  const std::vector<Case> cases = {
      // Boolean
      {"Int", v(true), same(v(true))},
      {"Bool", v(true), b(true)},
      {"Bool", v(false), b(false)},
      {"Float", v(true), same(v(true))},
      {"String", v(true), s("true")},
      {"String", v(false), s("false")},
      {"DateTime", v(true), same(v(true))},
      {"ByteString", v(true), same(v(true))},
      {"Int16", v(true), same(v(true))},
      // SByte, Byte
      {"Int", v<int8_t>(-5), same(v<int8_t>(-5))},
      {"Bool", v<uint8_t>(1), b(false)},
      {"Float", v<uint8_t>(1), same(v<uint8_t>(1))},
      {"String", v<int8_t>(-5), s("-5")},
      {"String", v<uint8_t>(255), s("255")},
      {"Int16", v<uint8_t>(7), same(v<uint8_t>(7))},
      // Int16, UInt16, Int32, UInt32, Int64
      {"Int", v<int16_t>(-3), i(-3)},
      {"Int", v<uint16_t>(65535), i(65535)},
      {"Int", v<int32_t>(-2147483647 - 1), i(-2147483647LL - 1)},
      {"Int", v<uint32_t>(4000000000u), i(4000000000LL)},
      {"Int", v<int64_t>(std::numeric_limits<int64_t>::min()), i(std::numeric_limits<int64_t>::min())},
      {"Bool", v<int16_t>(1), b(false)},
      {"Float", v<int16_t>(5), same(v<int16_t>(5))},
      {"String", v<int32_t>(-42), s("-42")},
      {"DateTime", v<int16_t>(5), same(v<int16_t>(5))},
      {"ByteString", v<int16_t>(5), same(v<int16_t>(5))},
      {"Int16", v<int16_t>(-3), i(-3)},
      {"int", v<uint16_t>(9), i(9)},  // names are case-sensitive: fallback
      {"", v<int64_t>(12), i(12)},
      // UInt64: the same 64 bits, signed (b)
      {"Int", v<uint64_t>(18446744073709551615ull), i(-1)},
      {"Int16", v<uint64_t>(9223372036854775808ull), i(std::numeric_limits<int64_t>::min())},
      {"String", v<uint64_t>(18446744073709551615ull), s("18446744073709551615")},
      {"Bool", v<uint64_t>(1), b(false)},
      // Float: rounded under "Float" (c), widened by the fallback (d)
      {"Int", v(2.5f), same(v(2.5f))},
      {"Bool", v(1.0f), b(false)},
      {"Float", v(0.1f), d(0.1)},
      {"Float", v(12.345678f), d(12.35)},
      {"Float", v(-0.125f), d(-0.13)},
      {"String", v(0.1f), s("0.1")},
      {"String", v(1.5e6f), s("1.5e+06")},
      {"String", v(16777216.0f), s("1.6777216e+07")},
      {"DateTime", v(0.1f), same(v(0.1f))},
      {"Int16", v(0.1f), d(0.10000000149011612)},
      // Double: truncated under "Int" (e), true unless zero under "Bool" (f)
      {"Int", v(7.9), i(7)},
      {"Int", v(-7.9), i(-7)},
      {"Int", v(-2.5), i(-2)},
      {"Int", v(9.2e18), i(9200000000000000000LL)},
      {"Int", v(kNaN), kNone},
      {"Int", v(-kInf), kNone},
      {"Int", v(1e19), kNone},
      {"Int", v(-9.3e18), kNone},
      {"Bool", v(0.0), b(false)},
      {"Bool", v(-0.0), b(false)},
      {"Bool", v(0.5), b(true)},
      {"Bool", v(kNaN), b(true)},
      {"Float", v(12.345678), d(12.35)},
      {"Float", v(12.345), d(12.35)},
      {"Float", v(3.14159), d(3.14)},
      {"Float", v(-0.125), d(-0.13)},
      {"Float", v(1.005), d(1)},
      {"Int16", v(3.0), same(v(3.0))},
      {"DateTime", v(1.5), same(v(1.5))},
      {"ByteString", v(1.5), same(v(1.5))},
      // The text form of doubles (a): shortest, exponent below -4 or from 6 on
      {"String", v(0.0), s("0")},
      {"String", v(-2.5), s("-2.5")},
      {"String", v(123456.0), s("123456")},
      {"String", v(1e6), s("1e+06")},
      {"String", v(1.5e6), s("1.5e+06")},
      {"String", v(123456789.0), s("1.23456789e+08")},
      {"String", v(0.0001), s("0.0001")},
      {"String", v(1.5e-5), s("1.5e-05")},
      {"String", v(1e-7), s("1e-07")},
      {"String", v(1e21), s("1e+21")},
      {"String", v(1e100), s("1e+100")},
      {"String", v(0.1), s("0.1")},
      {"String", v(kNaN), s("NaN")},
      {"String", v(kInf), s("+Inf")},
      {"String", v(-kInf), s("-Inf")},
      // String: re-formatted under "DateTime" when it is RFC 3339 (g)
      {"Int", text("5"), same(text("5"))},
      {"Bool", text("true"), b(false)},
      {"String", text("a<b"), s("a<b")},
      {"DateTime", text("2025-03-01T12:00:05.123+02:00"), s("2025-03-01T12:00:05+02:00")},
      {"DateTime", text("2025-03-01T12:00:05Z"), s("2025-03-01T12:00:05Z")},
      {"DateTime", text("2025-03-01T12:00:05-00:00"), s("2025-03-01T12:00:05Z")},
      {"DateTime", text("2024-02-29T23:59:59.999999999-05:30"), s("2024-02-29T23:59:59-05:30")},
      {"DateTime", text("yesterday"), s("yesterday")},
      {"DateTime", text("2025-02-29T00:00:00Z"), s("2025-02-29T00:00:00Z")},  // no such day: unchanged
      {"DateTime", text("2025-03-01T24:00:00Z"), s("2025-03-01T24:00:00Z")},
      {"DateTime", text("2025-03-01 12:00:05Z"), s("2025-03-01 12:00:05Z")},
      {"DateTime", text("2025-03-01T12:00:05+0200"), s("2025-03-01T12:00:05+0200")},
      {"DateTime", text("2025-03-01T12:00:05"), s("2025-03-01T12:00:05")},
      {"ByteString", text("ab"), same(text("ab"))},
      {"Int16", text("ab"), same(text("ab"))},
      // DateTime: RFC 3339 in UTC, fraction dropped (h); text form (a)
      {"Int", date(), same(date())},
      {"Bool", date(), b(false)},
      {"String", date(), s("2025-03-01 12:00:05 +0000 UTC")},
      {"String", date(2'500'000), s("2025-03-01 12:00:05.25 +0000 UTC")},
      {"String", date(1), s("2025-03-01 12:00:05.0000001 +0000 UTC")},
      {"DateTime", date(9'999'999), s("2025-03-01T12:00:05Z")},
      {"Int16", date(2'500'000), s("2025-03-01T12:00:05Z")},
      {"Int16", v(opcua::DateTime{0}), s("1601-01-01T00:00:00Z")},
      // DateTime at the ends of its range: before 1601 is the first time, after 9999 the last
      {"DateTime", v(opcua::DateTime{-1}), s("1601-01-01T00:00:00Z")},
      {"Int16", v(opcua::DateTime{std::numeric_limits<int64_t>::min()}), s("1601-01-01T00:00:00Z")},
      {"String", v(opcua::DateTime{std::numeric_limits<int64_t>::min()}), s("1601-01-01 00:00:00 +0000 UTC")},
      {"DateTime", v(opcua::DateTime{std::numeric_limits<int64_t>::max()}), s("9999-12-31T23:59:59Z")},
      {"String", v(opcua::DateTime{std::numeric_limits<int64_t>::max()}), s("9999-12-31 23:59:59 +0000 UTC")},
      {"String", v(opcua::DateTime{opcua::DateTime::kMaxTicks - 5'000'000}), s("9999-12-31 23:59:58.5 +0000 UTC")},
      {"ByteString", date(), same(date())},
      // ByteString: hexadecimal under "ByteString" (i); text form (a)
      {"ByteString", bytes({0x0A, 0xFF}), s("0aff")},
      {"ByteString", bytes({}), s("")},
      {"String", bytes({1, 2, 255}), s("[1 2 255]")},
      {"String", bytes({}), s("[]")},
      {"Bool", bytes({1}), b(false)},
      {"Int", bytes({1}), same(bytes({1}))},
      {"Int16", bytes({1}), same(bytes({1}))},
      // Arrays
      {"Int", int16Array(), same(int16Array())},
      {"Bool", int16Array(), b(false)},
      {"Float", int16Array(), same(int16Array())},
      {"String", int16Array(), s("[1 2 3]")},
      {"String", stringArray(), s("[a b c]")},
      {"String", byteStringArray(), s("[[1 2] []]")},
      {"Int16", int16Array(), same(int16Array())},
      {"ByteString", byteStringArray(), same(byteStringArray())},
      // Structured types
      {"Int", localized(), same(localized())},
      {"Bool", localized(), b(false)},
      {"Int16", localized(), same(localized())},
      {"String", localized(), s("Hello")},
      {"String", v(opcua::QualifiedName{3, "Name"}), s("3:Name")},
      {"String", v(opcua::QualifiedName{0, "Name"}), s("Name")},
      {"String", v(opcua::NodeId(0, 2258)), s("i=2258")},
      {"String", v(opcua::NodeId::fromString(3, "Korlan")), s("ns=3;s=Korlan")},
      {"String", guidValue(), s("72962B91-FA75-4AE6-8D28-B404DC7DAF63")},
      {"String", v(opcua::StatusCode{0x80340000}), s("2150891520")},
      {"String", extension(), s("{\"body\":\"AQID\",\"typeId\":\"i=5\"}")},
      // No value
      {"Int", {}, kNone},
      {"Bool", {}, b(false)},
      {"Float", {}, kNone},
      {"String", {}, s("<nil>")},
      {"DateTime", {}, kNone},
      {"ByteString", {}, kNone},
      {"Int16", {}, kNone},
  };

  for (const Case& c : cases) {
    // Only the datatype varies between rows; title and node id are placeholders that the
    // expectations do not depend on.
    const OpcuaNode node{"title", c.datatype, "", "ns=3;i=1"};
    const JsonValue actual = convertValue(node, c.read);
    // The values are compared as a Boolean and printed with show(), so a failure names the row and
    // both values in readable form.
    EXPECT_TRUE(actual == c.expected) << "datatype \"" << c.datatype << "\", read " << show(c.read) << ": got "
                                      << show(actual) << ", want " << show(c.expected);
    // Written straight into a message's text, as a complete cycle does.
    std::string written;
    // A second route to the same result: the rule is looked up from the name and the value goes
    // into the text without a JsonValue in between. The rows run through both routes, so a rule
    // changed in one but not in the other fails here.
    appendConvertedJson(written, convertRuleOf(c.datatype), c.read);
    std::string expected;
    // The reference text comes from the general JSON writer applied to the expected value, which
    // ties the direct route to whatever form that writer gives numbers, texts and unchanged OPC UA
    // values.
    appendJsonValue(expected, c.expected);
    EXPECT_EQ(written, expected) << "datatype \"" << c.datatype << "\", read " << show(c.read);
  }
}

// An OPC UA value passed unchanged is held apart, so every message member is
// as small as a text, whatever the size of an OPC UA Variant.
TEST(ConvertValue, AMessageMemberIsNoLargerThanAText) {
  // The extra pointer's worth of bytes leaves room for marking which kind of value is held,
  // including padding. Storing a larger type directly inside JsonValue would break this limit and
  // enlarge all members of a message.
  EXPECT_LE(sizeof(JsonValue), sizeof(std::string) + sizeof(void*));
}

}  // namespace
}  // namespace velmora::testing
