// convertValue: the whole table of configured names against the OPC UA type
// read, with the notes on text forms, rounding, truncation and times.
#include "service/convert_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "value_helpers.h"

namespace velmora::testing {
namespace {

struct Case {
  const char* datatype;
  opcua::Variant read;
  JsonValue expected;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

JsonValue Same(const opcua::Variant& v) { return v; }
JsonValue S(const char* text) { return std::string(text); }
JsonValue I(int64_t v) { return v; }
JsonValue D(double v) { return v; }
JsonValue B(bool v) { return v; }
const JsonValue kNone = std::monostate{};

opcua::Variant Int16Array() { return opcua::Variant::array(opcua::BuiltinType::Int16, {V<int16_t>(1), V<int16_t>(2), V<int16_t>(3)}); }
opcua::Variant StringArray() { return opcua::Variant::array(opcua::BuiltinType::String, {Text("a"), Text("b c")}); }
opcua::Variant ByteStringArray() { return opcua::Variant::array(opcua::BuiltinType::ByteString, {Bytes({1, 2}), Bytes({})}); }
opcua::Variant Localized() { return V(opcua::LocalizedText{"en", "Hello"}); }
opcua::Variant Extension() {
  opcua::ExtensionObject object;
  object.typeId = opcua::NodeId(0, 5);
  object.encoding = opcua::ExtensionObject::Encoding::Binary;
  object.body = {1, 2, 3};
  return V(object);
}
opcua::Variant GuidValue() {
  return V(opcua::Guid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}});
}

TEST(ConvertValue, FollowsTheTableOfNamesAndReadTypes) {
  const std::vector<Case> cases = {
      // Boolean
      {"Int", V(true), Same(V(true))},
      {"Bool", V(true), B(true)},
      {"Bool", V(false), B(false)},
      {"Float", V(true), Same(V(true))},
      {"String", V(true), S("true")},
      {"String", V(false), S("false")},
      {"DateTime", V(true), Same(V(true))},
      {"ByteString", V(true), Same(V(true))},
      {"Int16", V(true), Same(V(true))},
      // SByte, Byte
      {"Int", V<int8_t>(-5), Same(V<int8_t>(-5))},
      {"Bool", V<uint8_t>(1), B(false)},
      {"Float", V<uint8_t>(1), Same(V<uint8_t>(1))},
      {"String", V<int8_t>(-5), S("-5")},
      {"String", V<uint8_t>(255), S("255")},
      {"Int16", V<uint8_t>(7), Same(V<uint8_t>(7))},
      // Int16, UInt16, Int32, UInt32, Int64
      {"Int", V<int16_t>(-3), I(-3)},
      {"Int", V<uint16_t>(65535), I(65535)},
      {"Int", V<int32_t>(-2147483647 - 1), I(-2147483647LL - 1)},
      {"Int", V<uint32_t>(4000000000u), I(4000000000LL)},
      {"Int", V<int64_t>(std::numeric_limits<int64_t>::min()), I(std::numeric_limits<int64_t>::min())},
      {"Bool", V<int16_t>(1), B(false)},
      {"Float", V<int16_t>(5), Same(V<int16_t>(5))},
      {"String", V<int32_t>(-42), S("-42")},
      {"DateTime", V<int16_t>(5), Same(V<int16_t>(5))},
      {"ByteString", V<int16_t>(5), Same(V<int16_t>(5))},
      {"Int16", V<int16_t>(-3), I(-3)},
      {"int", V<uint16_t>(9), I(9)},  // names are case-sensitive: fallback
      {"", V<int64_t>(12), I(12)},
      // UInt64: the same 64 bits, signed (b)
      {"Int", V<uint64_t>(18446744073709551615ull), I(-1)},
      {"Int16", V<uint64_t>(9223372036854775808ull), I(std::numeric_limits<int64_t>::min())},
      {"String", V<uint64_t>(18446744073709551615ull), S("18446744073709551615")},
      {"Bool", V<uint64_t>(1), B(false)},
      // Float: rounded under "Float" (c), widened by the fallback (d)
      {"Int", V(2.5f), Same(V(2.5f))},
      {"Bool", V(1.0f), B(false)},
      {"Float", V(0.1f), D(0.1)},
      {"Float", V(12.345678f), D(12.35)},
      {"Float", V(-0.125f), D(-0.13)},
      {"String", V(0.1f), S("0.1")},
      {"String", V(1.5e6f), S("1.5e+06")},
      {"String", V(16777216.0f), S("1.6777216e+07")},
      {"DateTime", V(0.1f), Same(V(0.1f))},
      {"Int16", V(0.1f), D(0.10000000149011612)},
      // Double: truncated under "Int" (e), true unless zero under "Bool" (f)
      {"Int", V(7.9), I(7)},
      {"Int", V(-7.9), I(-7)},
      {"Int", V(-2.5), I(-2)},
      {"Int", V(9.2e18), I(9200000000000000000LL)},
      {"Int", V(kNaN), kNone},
      {"Int", V(-kInf), kNone},
      {"Int", V(1e19), kNone},
      {"Int", V(-9.3e18), kNone},
      {"Bool", V(0.0), B(false)},
      {"Bool", V(-0.0), B(false)},
      {"Bool", V(0.5), B(true)},
      {"Bool", V(kNaN), B(true)},
      {"Float", V(12.345678), D(12.35)},
      {"Float", V(12.345), D(12.35)},
      {"Float", V(3.14159), D(3.14)},
      {"Float", V(-0.125), D(-0.13)},
      {"Float", V(1.005), D(1)},
      {"Int16", V(3.0), Same(V(3.0))},
      {"DateTime", V(1.5), Same(V(1.5))},
      {"ByteString", V(1.5), Same(V(1.5))},
      // The text form of doubles (a): shortest, exponent below -4 or from 6 on
      {"String", V(0.0), S("0")},
      {"String", V(-2.5), S("-2.5")},
      {"String", V(123456.0), S("123456")},
      {"String", V(1e6), S("1e+06")},
      {"String", V(1.5e6), S("1.5e+06")},
      {"String", V(123456789.0), S("1.23456789e+08")},
      {"String", V(0.0001), S("0.0001")},
      {"String", V(1.5e-5), S("1.5e-05")},
      {"String", V(1e-7), S("1e-07")},
      {"String", V(1e21), S("1e+21")},
      {"String", V(1e100), S("1e+100")},
      {"String", V(0.1), S("0.1")},
      {"String", V(kNaN), S("NaN")},
      {"String", V(kInf), S("+Inf")},
      {"String", V(-kInf), S("-Inf")},
      // String: re-formatted under "DateTime" when it is RFC 3339 (g)
      {"Int", Text("5"), Same(Text("5"))},
      {"Bool", Text("true"), B(false)},
      {"String", Text("a<b"), S("a<b")},
      {"DateTime", Text("2025-03-01T12:00:05.123+02:00"), S("2025-03-01T12:00:05+02:00")},
      {"DateTime", Text("2025-03-01T12:00:05Z"), S("2025-03-01T12:00:05Z")},
      {"DateTime", Text("2025-03-01T12:00:05-00:00"), S("2025-03-01T12:00:05Z")},
      {"DateTime", Text("2024-02-29T23:59:59.999999999-05:30"), S("2024-02-29T23:59:59-05:30")},
      {"DateTime", Text("yesterday"), S("yesterday")},
      {"DateTime", Text("2025-02-29T00:00:00Z"), S("2025-02-29T00:00:00Z")},  // no such day: unchanged
      {"DateTime", Text("2025-03-01T24:00:00Z"), S("2025-03-01T24:00:00Z")},
      {"DateTime", Text("2025-03-01 12:00:05Z"), S("2025-03-01 12:00:05Z")},
      {"DateTime", Text("2025-03-01T12:00:05+0200"), S("2025-03-01T12:00:05+0200")},
      {"DateTime", Text("2025-03-01T12:00:05"), S("2025-03-01T12:00:05")},
      {"ByteString", Text("ab"), Same(Text("ab"))},
      {"Int16", Text("ab"), Same(Text("ab"))},
      // DateTime: RFC 3339 in UTC, fraction dropped (h); text form (a)
      {"Int", Date(), Same(Date())},
      {"Bool", Date(), B(false)},
      {"String", Date(), S("2025-03-01 12:00:05 +0000 UTC")},
      {"String", Date(2'500'000), S("2025-03-01 12:00:05.25 +0000 UTC")},
      {"String", Date(1), S("2025-03-01 12:00:05.0000001 +0000 UTC")},
      {"DateTime", Date(9'999'999), S("2025-03-01T12:00:05Z")},
      {"Int16", Date(2'500'000), S("2025-03-01T12:00:05Z")},
      {"Int16", V(opcua::DateTime{0}), S("1601-01-01T00:00:00Z")},
      // DateTime at the ends of its range: before 1601 is the first time, after 9999 the last
      {"DateTime", V(opcua::DateTime{-1}), S("1601-01-01T00:00:00Z")},
      {"Int16", V(opcua::DateTime{std::numeric_limits<int64_t>::min()}), S("1601-01-01T00:00:00Z")},
      {"String", V(opcua::DateTime{std::numeric_limits<int64_t>::min()}), S("1601-01-01 00:00:00 +0000 UTC")},
      {"DateTime", V(opcua::DateTime{std::numeric_limits<int64_t>::max()}), S("9999-12-31T23:59:59Z")},
      {"String", V(opcua::DateTime{std::numeric_limits<int64_t>::max()}), S("9999-12-31 23:59:59 +0000 UTC")},
      {"String", V(opcua::DateTime{opcua::DateTime::kMaxTicks - 5'000'000}), S("9999-12-31 23:59:58.5 +0000 UTC")},
      {"ByteString", Date(), Same(Date())},
      // ByteString: hexadecimal under "ByteString" (i); text form (a)
      {"ByteString", Bytes({0x0A, 0xFF}), S("0aff")},
      {"ByteString", Bytes({}), S("")},
      {"String", Bytes({1, 2, 255}), S("[1 2 255]")},
      {"String", Bytes({}), S("[]")},
      {"Bool", Bytes({1}), B(false)},
      {"Int", Bytes({1}), Same(Bytes({1}))},
      {"Int16", Bytes({1}), Same(Bytes({1}))},
      // Arrays
      {"Int", Int16Array(), Same(Int16Array())},
      {"Bool", Int16Array(), B(false)},
      {"Float", Int16Array(), Same(Int16Array())},
      {"String", Int16Array(), S("[1 2 3]")},
      {"String", StringArray(), S("[a b c]")},
      {"String", ByteStringArray(), S("[[1 2] []]")},
      {"Int16", Int16Array(), Same(Int16Array())},
      {"ByteString", ByteStringArray(), Same(ByteStringArray())},
      // Structured types
      {"Int", Localized(), Same(Localized())},
      {"Bool", Localized(), B(false)},
      {"Int16", Localized(), Same(Localized())},
      {"String", Localized(), S("Hello")},
      {"String", V(opcua::QualifiedName{3, "Name"}), S("3:Name")},
      {"String", V(opcua::QualifiedName{0, "Name"}), S("Name")},
      {"String", V(opcua::NodeId(0, 2258)), S("i=2258")},
      {"String", V(opcua::NodeId::fromString(3, "Korlan")), S("ns=3;s=Korlan")},
      {"String", GuidValue(), S("72962B91-FA75-4AE6-8D28-B404DC7DAF63")},
      {"String", V(opcua::StatusCode{0x80340000}), S("2150891520")},
      {"String", Extension(), S("{\"body\":\"AQID\",\"typeId\":\"i=5\"}")},
      // No value
      {"Int", {}, kNone},
      {"Bool", {}, B(false)},
      {"Float", {}, kNone},
      {"String", {}, S("<nil>")},
      {"DateTime", {}, kNone},
      {"ByteString", {}, kNone},
      {"Int16", {}, kNone},
  };

  for (const Case& c : cases) {
    const OpcuaNode node{"title", c.datatype, "", "ns=3;i=1"};
    const JsonValue actual = convertValue(node, c.read);
    EXPECT_TRUE(actual == c.expected)
        << "datatype \"" << c.datatype << "\", read " << Show(c.read) << ": got " << Show(actual)
        << ", want " << Show(c.expected);
    // Into a message member that held the last cycle's value: an OPC UA
    // value (whose memory is reused), a number, or the same value already.
    for (const JsonValue& before : {JsonValue(Text("last cycle's text")), JsonValue(int64_t{7}), c.expected}) {
      JsonValue slot = before;
      convertValueInto(slot, node, c.read);
      EXPECT_TRUE(slot == c.expected) << "into a slot holding " << Show(before) << ": datatype \"" << c.datatype
                                      << "\", read " << Show(c.read) << ": got " << Show(slot);
    }
  }
}

}  // namespace
}  // namespace velmora::testing
