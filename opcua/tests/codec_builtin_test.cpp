// Binary encoding of the built-in types: exact bytes both ways, and hostile
// input that must fail cleanly with a status error.
#include <gtest/gtest.h>

#include <cmath>

#include "codec_test_util.h"
#include "opcua/status_codes.h"

namespace opcua {
namespace {

using testing::hex;
using testing::toHex;

// Checks the codec by comparing bytes written as hex text with values built by hand. The Variant
// and DataValue tables go through an Encoder and then back through decodeAll, which also rejects
// input left over after the value. Encoder and Decoder remember a failure rather than returning it
// from each call, so the tests run the calls first and look at ok() afterwards. Malformed input is
// table-driven too, with each row carrying its own expected status and decode limits. The last
// tests cover the text form of a Guid, including this shared one, and DateTime's conversion to and
// from Unix time.
const Guid kGuid = *Guid::parse("72962B91-FA75-4AE6-8D28-B404DC7DAF63");
// The first three groups of the text are little-endian on the wire, so 72962B91 becomes 91 2B 96
// 72 and FA75 becomes 75 FA. The last eight bytes keep their text order.
constexpr const char* kGuidBytes = "91 2B 96 72 75 FA E6 4A 8D 28 B4 04 DC 7D AF 63";

// The type tag is set together with the guid field, and the table expects it to select the form
// byte 04 ahead of the namespace.
NodeId guidNode(uint16_t ns) {
  NodeId n;
  n.namespaceIndex = ns;
  n.type = IdType::Guid;
  n.guid = kGuid;
  return n;
}

NodeId opaqueNode(uint16_t ns, std::vector<uint8_t> bytes) {
  NodeId n;
  n.namespaceIndex = ns;
  n.type = IdType::Opaque;
  n.opaque = std::move(bytes);
  return n;
}

// Wraps each value in its own scalar Variant, since an array is built from Variants. The declared
// element type is passed separately and not derived from T, so the caller must keep the two in
// step. Empty dims give a plain one-dimensional array.
template <class T>
Variant array(BuiltinType type, std::vector<T> values, std::vector<int32_t> dims = {}) {
  std::vector<Variant> elements;
  for (auto& v : values) elements.push_back(Variant::scalar(v));
  return Variant::array(type, std::move(elements), std::move(dims));
}

// The bytes serve both as the expected encoder output and as the decoder input, so a row must use
// the exact form the encoder chooses, not just one that would decode.
struct VariantCase {
  const char* name;
  Variant value;
  std::string bytes;
};

// Every built-in type as a Variant, the node ID forms, arrays and matrices.
std::vector<VariantCase> variantCases() {
  // Expected as 17 03 04 07 00 00 00 34 80: mask 03 announces value and status, 04 07 00 is the
  // Int16 Variant, and the status follows in little-endian order.
  DataValue dv;
  dv.hasValue = true;
  dv.value = Variant::scalar(int16_t{7});
  dv.status = StatusCode{0x80340000};
  dv.hasStatus = true;
  // The outer mask 41 combines the symbolic ID (01) with an inner info (40). The inner one has
  // mask 10, for additional info alone, followed by the string length 1 and the byte 78.
  DiagnosticInfo diag;
  diag.symbolicId = 1;
  auto inner = std::make_shared<DiagnosticInfo>();
  inner->additionalInfo = "x";
  diag.inner = inner;
  // Type ID 321 is 0x0141, too big for the two-byte node ID form, so it is written as 01 00 41 01.
  // Then come encoding 01, the body length 2 and the body.
  ExtensionObject eo;
  eo.typeId = NodeId(0, 321);
  eo.encoding = ExtensionObject::Encoding::Binary;
  eo.body = {0xAA, 0xBB};
  // The flags 80 for the URI and 40 for the server index are added to the node ID's form byte.
  // Here that form is 00, which gives C0. The URI and the server index follow the ID.
  ExpandedNodeId expanded;
  expanded.nodeId = NodeId(0, 5);
  expanded.namespaceUri = "urn:x";
  expanded.serverIndex = 2;
  // Numeric node IDs must take the shortest form that fits: ID 13 in namespace 0 needs two bytes,
  // while ID 1025 in namespace 5 needs four. ID 70000 exceeds 16 bits and namespace 300 exceeds
  // one byte, so either forces the full form 02. For arrays, 80 is added to the type byte and 40
  // more when dimensions follow: the Int32 matrix starts with C6, and its dimension count and
  // sizes come after the elements.
  return {
      {"empty", Variant(), "00"},
      {"Boolean", Variant::scalar(true), "01 01"},
      {"SByte", Variant::scalar(int8_t{-2}), "02 FE"},
      {"Byte", Variant::scalar(uint8_t{200}), "03 C8"},
      {"Int16", Variant::scalar(int16_t{-2}), "04 FE FF"},
      {"UInt16", Variant::scalar(uint16_t{0x1234}), "05 34 12"},
      {"Int32", Variant::scalar(int32_t{-1}), "06 FF FF FF FF"},
      {"UInt32", Variant::scalar(uint32_t{0x01020304}), "07 04 03 02 01"},
      {"Int64", Variant::scalar(int64_t{-2}), "08 FE FF FF FF FF FF FF FF"},
      {"UInt64", Variant::scalar(uint64_t{1}), "09 01 00 00 00 00 00 00 00"},
      {"Float", Variant::scalar(1.0f), "0A 00 00 80 3F"},
      {"Double", Variant::scalar(1.0), "0B 00 00 00 00 00 00 F0 3F"},
      {"String", Variant::scalar(std::string("abc")), "0C 03 00 00 00 61 62 63"},
      {"empty String", Variant::scalar(std::string()), "0C 00 00 00 00"},
      {"DateTime", Variant::scalar(DateTime{0x0102030405060708}), "0D 08 07 06 05 04 03 02 01"},
      {"Guid", Variant::scalar(kGuid), std::string("0E ") + kGuidBytes},
      {"ByteString", Variant::scalar(ByteString{{1, 2}, false}), "0F 02 00 00 00 01 02"},
      {"null ByteString", Variant::scalar(ByteString{{}, true}), "0F FF FF FF FF"},
      {"XmlElement", Variant::scalar(XmlElement{"<a/>"}), "10 04 00 00 00 3C 61 2F 3E"},
      {"NodeId two-byte", Variant::scalar(NodeId(0, 13)), "11 00 0D"},
      {"NodeId four-byte", Variant::scalar(NodeId(5, 1025)), "11 01 05 01 04"},
      {"NodeId numeric (large id)", Variant::scalar(NodeId(1, 70000)), "11 02 01 00 70 11 01 00"},
      {"NodeId numeric (large namespace)", Variant::scalar(NodeId(300, 5)), "11 02 2C 01 05 00 00 00"},
      {"NodeId string", Variant::scalar(NodeId::fromString(1, "Hot")), "11 03 01 00 03 00 00 00 48 6F 74"},
      {"NodeId guid", Variant::scalar(guidNode(2)), std::string("11 04 02 00 ") + kGuidBytes},
      {"NodeId opaque", Variant::scalar(opaqueNode(3, {0xAB})), "11 05 03 00 01 00 00 00 AB"},
      {"ExpandedNodeId with URI and server", Variant::scalar(expanded),
       "12 C0 05 05 00 00 00 75 72 6E 3A 78 02 00 00 00"},
      {"ExpandedNodeId plain", Variant::scalar(ExpandedNodeId{NodeId(2, 7), "", 0}), "12 01 02 07 00"},
      {"StatusCode", Variant::scalar(StatusCode{0x80340000}), "13 00 00 34 80"},
      {"QualifiedName", Variant::scalar(QualifiedName{2, "Name"}), "14 02 00 04 00 00 00 4E 61 6D 65"},
      {"LocalizedText", Variant::scalar(LocalizedText{"en", "Hi"}), "15 03 02 00 00 00 65 6E 02 00 00 00 48 69"},
      {"LocalizedText without locale", Variant::scalar(LocalizedText{"", "Hi"}), "15 02 02 00 00 00 48 69"},
      {"ExtensionObject", Variant::scalar(eo), "16 01 00 41 01 01 02 00 00 00 AA BB"},
      {"DataValue", Variant::scalar(std::make_shared<const DataValue>(dv)), "17 03 04 07 00 00 00 34 80"},
      {"Variant", Variant::scalar(std::make_shared<const Variant>(Variant::scalar(true))), "18 01 01"},
      {"DiagnosticInfo", Variant::scalar(diag), "19 41 01 00 00 00 10 01 00 00 00 78"},
      {"Int16 array", array(BuiltinType::Int16, std::vector<int16_t>{1, 2}), "84 02 00 00 00 01 00 02 00"},
      {"empty String array", Variant::array(BuiltinType::String, {}), "8C 00 00 00 00"},
      {"Int32 2x2 matrix", array(BuiltinType::Int32, std::vector<int32_t>{1, 2, 3, 4}, {2, 2}),
       "C6 04 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 02 00 00 00 02 00 00 00 02 00 00 00"},
  };
}

TEST(VariantCodec, EncodesAndDecodesEveryBuiltinType) {
  for (const auto& tc : variantCases()) {
    SCOPED_TRACE(tc.name);
    Encoder e;
    e.writeVariant(tc.value);
    ASSERT_TRUE(e.ok()) << e.error().message();
    // Passing the expected text through hex and toHex gives both sides the same formatting, so
    // spacing in the table does not matter.
    EXPECT_EQ(toHex(e.take()), toHex(hex(tc.bytes)));

    auto bytes = hex(tc.bytes);
    auto decoded = decodeAll<Variant>(
        bytes, [](Decoder& d) { return d.readVariant(); }, "Variant");
    // Must be a fatal assertion, because the lines below dereference the result.
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->type(), tc.value.type());
    EXPECT_TRUE(*decoded == tc.value);
  }
}

// These inputs cannot join the round-trip table: a length of -1 decodes to an empty string, which
// the encoder writes with length 0. A ByteString differs, as it keeps a null flag and does
// round-trip.
TEST(VariantCodec, ReadsNullStringsAndNullArraysAsEmpty) {
  auto str = hex("0C FF FF FF FF");
  auto s = decodeAll<Variant>(
      str, [](Decoder& d) { return d.readVariant(); }, "Variant");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s->get<std::string>(), "");

  auto arr = hex("84 FF FF FF FF");
  auto a = decodeAll<Variant>(
      arr, [](Decoder& d) { return d.readVariant(); }, "Variant");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->isArray());
  // The element type comes from the low bits of 84, so it survives even though there is no element
  // to take it from.
  EXPECT_EQ(a->type(), BuiltinType::Int16);
  EXPECT_TRUE(a->elements().empty());
}

TEST(VariantCodec, RefusesToEncodeInconsistentArrays) {
  struct Case {
    const char* name;
    Variant value;
  };
  // Variant::array accepts all of these, so the encoder is what has to catch them. In the second
  // row 2 x 2 calls for four elements but only three are given.
  std::vector<Case> cases = {
      {"element of another type",
       Variant::array(BuiltinType::Int16, {Variant::scalar(int16_t{1}), Variant::scalar(int32_t{2})})},
      {"dimensions that do not match", array(BuiltinType::Int32, std::vector<int32_t>{1, 2, 3}, {2, 2})},
      {"negative dimension", array(BuiltinType::Int32, std::vector<int32_t>{}, {-1})},
      {"array without element type", Variant::array(BuiltinType::Null, {})},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Encoder e;
    e.writeVariant(tc.value);
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.error().status(), status::BadEncodingError);
  }
}

TEST(DataValueCodec, WritesOnlyThePartsThatArePresent) {
  // Each field gets a distinct value, so swapped timestamps or picoseconds would change the bytes.
  // The picoseconds have no flag set here, yet their mask bits are expected, which makes the mask
  // 3F. On the wire each picosecond field directly follows its own timestamp.
  DataValue full;
  full.hasValue = true;
  full.value = Variant::scalar(2.5);
  full.hasStatus = true;
  full.status = StatusCode{0x40000000};
  full.hasSourceTimestamp = true;
  full.sourceTimestamp = DateTime{1};
  full.sourcePicoseconds = 3;
  full.hasServerTimestamp = true;
  full.serverTimestamp = DateTime{2};
  full.serverPicoseconds = 4;

  struct Case {
    const char* name;
    DataValue value;
    const char* bytes;
  };
  std::vector<Case> cases = {
      {"nothing", DataValue{}, "00"},
      {"everything", full,
       "3F 0B 00 00 00 00 00 00 04 40 00 00 00 40 01 00 00 00 00 00 00 00 03 00 "
       "02 00 00 00 00 00 00 00 04 00"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Encoder e;
    e.writeDataValue(tc.value);
    EXPECT_EQ(toHex(e.take()), toHex(hex(tc.bytes)));
    auto bytes = hex(tc.bytes);
    auto decoded = decodeAll<DataValue>(
        bytes, [](Decoder& d) { return d.readDataValue(); }, "DataValue");
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(*decoded, tc.value);
  }
}

// In the mask the bit for localized text (04) comes before the one for locale (08), but in the
// stream the locale comes first. The distinct values 3 and 4 expose a decoder that follows the bit
// order.
TEST(DiagnosticInfoCodec, ReadsLocaleBeforeLocalizedTextAndSkipsToTheNextField) {
  // Mask 0x7F: every field, the inner one empty; then a trailing marker byte
  // that must be the next thing read.
  auto bytes =
      hex("7F 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 02 00 00 00 68 69 "
          "00 00 34 80 00 EE");
  Decoder d(bytes);
  DiagnosticInfo info = d.readDiagnosticInfo();
  // A field read too short or too long would shift this byte. Since errors are remembered, the
  // single ok() check after it covers both reads.
  EXPECT_EQ(d.readByte(), 0xEE);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(info.symbolicId, 1);
  EXPECT_EQ(info.namespaceUri, 2);
  EXPECT_EQ(info.locale, 3);
  EXPECT_EQ(info.localizedText, 4);
  EXPECT_EQ(info.additionalInfo, "hi");
  EXPECT_EQ(info.innerStatusCode, 0x80340000u);
  // An inner info whose mask is 00 is still present, so it must decode to an empty object and not
  // to a null pointer.
  ASSERT_NE(info.inner, nullptr);
  EXPECT_EQ(*info.inner, DiagnosticInfo{});
}

// The unit carries its own trailing space, so callers can append the innermost value directly.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Hostile Variant bytes: each must fail with the given status, never crash,
// hang or allocate what the input does not hold.
TEST(VariantCodec, RejectsMalformedInput) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t status;
    DecodeLimits limits;
  };
  // Set just below the rows that use it: five-byte strings against 4, and three elements against
  // 2. Those inputs are otherwise complete, so only the limit can reject them.
  DecodeLimits small;
  small.maxStringLength = 4;
  small.maxByteStringLength = 4;
  small.maxArrayLength = 2;
  // Applies to the message as a whole. In its row an outer array of two Variants holds arrays of
  // two and one elements; none exceeds 3 alone, but together they do.
  DecodeLimits budget;
  budget.maxTotalArrayElements = 3;
  const uint32_t bad = status::BadDecodingError;
  const uint32_t limit = status::BadEncodingLimitsExceeded;
  // Limits are checked before the remaining input: a count of 2^31-1 reports the limit status
  // although the input is also too short, while A0 86 01 00, or 100000, passes the default limit
  // and then fails as bad data. Nesting counts across types, so 60 pairs of DataValue and Variant
  // make 120 levels.
  std::vector<Case> cases = {
      {"empty input", "", bad, {}},
      {"truncated Int32", "06 01 02", bad, {}},
      {"truncated Guid", "0E 01 02 03", bad, {}},
      {"string longer than the input", "0C 05 00 00 00 61", bad, {}},
      {"negative string length", "0C FE FF FF FF", bad, {}},
      {"string over the limit", "0C 05 00 00 00 68 65 6C 6C 6F", limit, small},
      {"byte string over the limit", "0F 05 00 00 00 01 02 03 04 05", limit, small},
      {"byte string longer than the input", "0F 10 00 00 00 01", bad, {}},
      {"array count larger than the input", "86 10 00 00 00 01 00 00 00", bad, {}},
      {"array count of 2^31-1", "81 FF FF FF 7F 01", limit, {}},
      {"array count within the limit but beyond the input", "81 A0 86 01 00 01", bad, {}},
      {"array over the limit", "84 03 00 00 00 01 00 02 00 03 00", limit, small},
      {"negative array count", "84 FE FF FF FF", bad, {}},
      {"arrays beyond the message's element budget", "98 02 00 00 00 84 02 00 00 00 01 00 02 00 84 01 00 00 00 03 00",
       limit, budget},
      {"unknown type", "1A", bad, {}},
      {"array without element type", "80 00 00 00 00", bad, {}},
      {"scalar with dimensions", "46 01 00 00 00", bad, {}},
      {"unknown node ID encoding", "11 07 00", bad, {}},
      {"unknown extension object encoding", "16 00 00 03", bad, {}},
      {"dimensions that do not match the length",
       "C6 02 00 00 00 01 00 00 00 02 00 00 00 02 00 00 00 01 00 00 00 03 00 00 00",
       bad,
       {}},
      {"negative dimension", "C6 00 00 00 00 01 00 00 00 FF FF FF FF", bad, {}},
      {"dimensions truncated", "C6 01 00 00 00 01 00 00 00 02 00 00 00 01", bad, {}},
      {"variants nested beyond 100 levels", repeat("18 ", 120) + "00", limit, {}},
      {"data values nested beyond 100 levels", repeat("17 01 ", 60) + "00", limit, {}},
      {"diagnostic infos nested beyond 100 levels", "19 " + repeat("40 ", 150) + "00", limit, {}},
      {"trailing bytes", "01 01 00", bad, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto bytes = hex(tc.bytes);
    auto r = decodeAll<Variant>(
        bytes, [](Decoder& d) { return d.readVariant(); }, "Variant", tc.limits);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status(), tc.status) << r.error().message();
  }
}

// The type byte is at offset 0 and the array count at 1 to 4, so the string's length starts at
// byte 5. After those four bytes only 61 is left, hence 1 remaining against 5 announced.
TEST(VariantCodec, ErrorNamesWhatAndWhere) {
  auto bytes = hex("8C 01 00 00 00 05 00 00 00 61");
  auto r = decodeAll<Variant>(
      bytes, [](Decoder& d) { return d.readVariant(); }, "Variant");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Decoding halted because of invalid data in the stream. StatusBadDecodingError (0x80070000): "
            "String of 5 bytes, 1 remain after its length at byte 5");
}

TEST(VariantCodec, NestingWithinTheLimitDecodes) {
  // 99 wrappers around a Boolean make 100 nested Variants, so the depth limit must not reject
  // legitimate input of this depth.
  auto bytes = hex(repeat("18 ", 99) + "01 01");
  auto r = decodeAll<Variant>(
      bytes, [](Decoder& d) { return d.readVariant(); }, "Variant");
  ASSERT_TRUE(r.ok()) << r.error().message();
}

TEST(Guid, ParsesEitherCaseAndPrintsCanonicalUpperCase) {
  auto g = Guid::parse("72962b91-fa75-4ae6-8d28-b404dc7daf63");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(*g, kGuid);
  EXPECT_EQ(g->toString(), "72962B91-FA75-4AE6-8D28-B404DC7DAF63");
  // One defect each: empty text, no hyphens, a non-hex last digit, surrounding braces, and an
  // underscore where the last hyphen belongs.
  for (const char* bad : {"", "72962B91FA754AE68D28B404DC7DAF63", "72962B91-FA75-4AE6-8D28-B404DC7DAF6G",
                          "{72962B91-FA75-4AE6-8D28-B404DC7DAF63}", "72962B91-FA75-4AE6-8D28_B404DC7DAF63"}) {
    EXPECT_FALSE(Guid::parse(bad).ok()) << bad;
  }
}

TEST(DateTime, NowIsInTheUnixEra) {
  DateTime now = DateTime::now();
  // After 2020-01-01 and converts back to Unix time without loss of range.
  EXPECT_GT(now.toUnixNanos(), int64_t{1577836800} * 1000000000);
  // Unix time zero must land exactly on the epoch constant, which pins the offset between the two
  // time scales.
  EXPECT_EQ(DateTime::fromUnixNanos(0).ticks, DateTime::kUnixEpochTicks);
}

}  // namespace
}  // namespace opcua
