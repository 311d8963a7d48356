// ReadValues, ReadValue, WriteValue and ReadArrayDimensions against the
// node-opcua control-system simulator.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "data/opcua/status_codes.h"
#include "sim_session.h"
#include "utils/logger/log_capture.h"

namespace velmora::test {
namespace {

using opcua::BuiltinType;
using opcua::Variant;

template <class T>
Variant S(T v) {
  return Variant::scalar<T>(std::move(v));
}
template <class T>
Variant A(BuiltinType type, std::vector<T> values, std::vector<int32_t> dims = {}) {
  std::vector<Variant> elements;
  for (const auto& v : values) elements.push_back(S<T>(T(v)));
  return Variant::array(type, std::move(elements), std::move(dims));
}

opcua::DateTime Millis(int64_t ms) { return opcua::DateTime::fromUnixNanos(ms * 1000000); }
opcua::Guid G(const char* text) { return *opcua::Guid::parse(text); }
opcua::ByteString B(std::vector<uint8_t> bytes) { return opcua::ByteString{std::move(bytes), false}; }
opcua::ExtensionObject Range(double low, double high) {
  opcua::ExtensionObject e;
  e.typeId = opcua::NodeId(0, 886);  // Range, default binary encoding
  e.encoding = opcua::ExtensionObject::Encoding::Binary;
  e.body.resize(16);
  std::memcpy(e.body.data(), &low, 8);
  std::memcpy(e.body.data() + 8, &high, 8);
  return e;
}
opcua::ExpandedNodeId X(opcua::NodeId id) { return opcua::ExpandedNodeId{std::move(id), "", 0}; }

constexpr const char* kGuid = "72962B91-FA75-4AE6-8D28-B404DC7DAF63";
constexpr uint32_t kBadNodeIdUnknown = 0x80340000u;
constexpr uint32_t kBadNotWritable = 0x803B0000u;
constexpr uint32_t kBadTypeMismatch = 0x80740000u;

struct Served {
  const char* name;
  Variant value;
};

// The values tests/sim/server.js serves below ns=2;s=Values.
std::vector<Served> ServedValues() {
  return {
      {"Boolean", S(true)},
      {"BooleanArray", A<bool>(BuiltinType::Boolean, {true, false, true})},
      {"SByte", S<int8_t>(-100)},
      {"SByteArray", A<int8_t>(BuiltinType::SByte, {-128, 0, 127})},
      {"Byte", S<uint8_t>(200)},
      {"ByteArray", A<uint8_t>(BuiltinType::Byte, {0, 128, 255})},
      {"Int16", S<int16_t>(-12345)},
      {"Int16Array", A<int16_t>(BuiltinType::Int16, {-32768, 0, 32767})},
      {"UInt16", S<uint16_t>(54321)},
      {"UInt16Array", A<uint16_t>(BuiltinType::UInt16, {0, 1, 65535})},
      {"Int32", S<int32_t>(-123456789)},
      {"Int32Array", A<int32_t>(BuiltinType::Int32, {std::numeric_limits<int32_t>::min(), 0, 2147483647})},
      {"UInt32", S<uint32_t>(3000000000u)},
      {"UInt32Array", A<uint32_t>(BuiltinType::UInt32, {0, 1, 4294967295u})},
      {"Int64", S<int64_t>(-1234567890123456789LL)},
      {"Int64Array", A<int64_t>(BuiltinType::Int64, {std::numeric_limits<int64_t>::min(), 0,
                                                     std::numeric_limits<int64_t>::max()})},
      {"UInt64", S<uint64_t>(18446744073709551000ULL)},
      {"UInt64Array", A<uint64_t>(BuiltinType::UInt64, {0, 1, std::numeric_limits<uint64_t>::max()})},
      {"Float", S(0.1f)},
      {"FloatArray", A<float>(BuiltinType::Float, {0.5f, -1.25f, FLT_MAX})},
      {"Double", S(12.345)},
      {"DoubleArray", A<double>(BuiltinType::Double, {0.1, -2.5, 1e308})},
      {"String", S(std::string("Grüße, Velmora"))},
      {"StringArray", A<std::string>(BuiltinType::String, {"a", "", "€uro"})},
      {"DateTime", S(Millis(1714979289123))},
      {"DateTimeArray", A<opcua::DateTime>(BuiltinType::DateTime, {Millis(946684800000), Millis(1714979289123)})},
      {"Guid", S(G(kGuid))},
      {"GuidArray", A<opcua::Guid>(BuiltinType::Guid, {G("00000000-0000-0000-0000-000000000001"), G(kGuid)})},
      {"ByteString", S(B({0x00, 0x01, 0xFE, 0xFF}))},
      {"ByteStringArray", A<opcua::ByteString>(BuiltinType::ByteString, {B({'a', 'b', 'c'}), B({0xFF})})},
      {"XmlElement", S(opcua::XmlElement{"<a>1</a>"})},
      {"XmlElementArray", A<opcua::XmlElement>(BuiltinType::XmlElement, {{"<b/>"}, {"<c>2</c>"}})},
      {"NodeId", S(opcua::NodeId::fromString(1, "ServerInterfaces"))},
      {"NodeIdArray", A<opcua::NodeId>(BuiltinType::NodeId, {opcua::NodeId(0, 2258), opcua::NodeId(2, 1234)})},
      {"ExpandedNodeId", S(X(opcua::NodeId(2, 42)))},
      {"ExpandedNodeIdArray", A<opcua::ExpandedNodeId>(BuiltinType::ExpandedNodeId, {X(opcua::NodeId::fromString(1, "X"))})},
      {"StatusCode", S(opcua::StatusCode{0x40920000u})},
      {"StatusCodeArray", A<opcua::StatusCode>(BuiltinType::StatusCode, {{0u}, {kBadNodeIdUnknown}})},
      {"QualifiedName", S(opcua::QualifiedName{1, "Velmora"})},
      {"QualifiedNameArray", A<opcua::QualifiedName>(BuiltinType::QualifiedName, {{0, "Plain"}, {2, "Other"}})},
      {"LocalizedText", S(opcua::LocalizedText{"en", "Feeding"})},
      {"LocalizedTextArray", A<opcua::LocalizedText>(BuiltinType::LocalizedText, {{"de", "Fütterung"}, {"", "no locale"}})},
      {"ExtensionObject", S(Range(1.5, 9.5))},
      {"ExtensionObjectArray", A<opcua::ExtensionObject>(BuiltinType::ExtensionObject, {Range(0, 1), Range(-1, 1)})},
      {"Int32Matrix", A<int32_t>(BuiltinType::Int32, {1, 2, 3, 4, 5, 6}, {2, 3})},
      {"EmptyDoubleArray", A<double>(BuiltinType::Double, {})},
  };
}

using ValueAccessTest = SimSessionTest;

TEST_F(ValueAccessTest, GroupReadReturnsEveryBuiltinTypeAsServedInRequestOrder) {
  const auto served = ServedValues();
  std::vector<std::string> ids;
  for (const auto& s : served) ids.push_back(std::string("ns=2;s=Values.") + s.name);
  ids.push_back("ns=2;s=Values.DataValue");

  auto results = client_->ReadValues(ids);
  ASSERT_TRUE(results.ok()) << results.error().message();
  ASSERT_EQ(results->size(), ids.size());
  for (size_t i = 0; i < served.size(); ++i) {
    SCOPED_TRACE(served[i].name);
    const auto& dv = (*results)[i];
    EXPECT_TRUE(dv.status.isGood());
    EXPECT_TRUE(dv.value == served[i].value) << "type " << static_cast<int>(dv.value.type());
  }
  // A DataValue inside a Variant: its own value survives the trip.
  const auto& nested = results->back().value;
  ASSERT_EQ(nested.type(), BuiltinType::DataValue);
  const auto* inner = nested.get<std::shared_ptr<const opcua::DataValue>>();
  ASSERT_TRUE(inner && *inner);
  EXPECT_TRUE((*inner)->value == S<int32_t>(7));
}

TEST_F(ValueAccessTest, GroupReadAboveTheServersLimitIsSplitIntoFewestRequestsAndJoinedInOrder) {
  // The shared simulator allows 10 nodes per Read: 25 nodes take 10 + 10 + 5.
  std::vector<std::string> ids;
  const char* names[] = {"Int16", "UInt16", "Double", "String", "Boolean"};
  for (int i = 0; i < 25; ++i) ids.push_back(std::string("ns=2;s=Values.") + names[i % 5]);

  auto results = client_->ReadValues(ids);
  ASSERT_TRUE(results.ok()) << results.error().message();
  ASSERT_EQ(results->size(), 25u);
  const BuiltinType types[] = {BuiltinType::Int16, BuiltinType::UInt16, BuiltinType::Double, BuiltinType::String,
                               BuiltinType::Boolean};
  for (int i = 0; i < 25; ++i) EXPECT_EQ((*results)[i].value.type(), types[i % 5]) << i;
  EXPECT_EQ(*(*results)[0].value.get<int16_t>(), -12345);
  EXPECT_EQ(*(*results)[6].value.get<uint16_t>(), 54321);
  EXPECT_EQ(*(*results)[12].value.get<double>(), 12.345);
  EXPECT_EQ(*(*results)[23].value.get<std::string>(), "Grüße, Velmora");
  EXPECT_EQ(*(*results)[24].value.get<bool>(), true);

  std::vector<int> counts;
  for (const auto& e : sim_->LogEntries()) {
    if (e.value("service", "") == "Read") counts.push_back(e.value("count", 0));
  }
  EXPECT_EQ(counts, (std::vector<int>{10, 10, 5}));

  // At the limit it stays one request.
  sim_->ClearLog();
  ids.resize(10);
  ASSERT_TRUE(client_->ReadValues(ids).ok());
  EXPECT_EQ(CountRequests("Read"), 1u);
}

TEST_F(ValueAccessTest, GroupReadChecksOnlyTheFirstResult) {
  auto missingSecond = client_->ReadValues({"ns=2;s=Values.Double", "ns=2;s=Values.NoSuchNode"});
  ASSERT_TRUE(missingSecond.ok()) << missingSecond.error().message();
  ASSERT_EQ(missingSecond->size(), 2u);
  EXPECT_EQ(*(*missingSecond)[0].value.get<double>(), 12.345);
  EXPECT_EQ((*missingSecond)[1].status.code, kBadNodeIdUnknown);
  EXPECT_TRUE((*missingSecond)[1].value.isEmpty());

  auto missingFirst = client_->ReadValues({"ns=2;s=Values.NoSuchNode", "ns=2;s=Values.Double"});
  ASSERT_FALSE(missingFirst.ok());
  EXPECT_NE(missingFirst.error().message().find("StatusBadNodeIDUnknown"), std::string::npos)
      << missingFirst.error().message();
}

TEST_F(ValueAccessTest, UnparsableNodeIdFailsBeforeAnythingIsSent) {
  auto r = client_->ReadValues({"ns=2;s=Values.Double", "ns=x;s=broken"});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(CountRequests("Read"), 0u);

  auto [status, err] = client_->WriteValue("nonsense", S<int16_t>(1));
  EXPECT_TRUE(err);
  EXPECT_EQ(status, kStatusBad);
  EXPECT_TRUE(sim_->Writes().empty());
}

TEST_F(ValueAccessTest, EmptyGroupReadReportsTheServersRefusal) {
  auto r = client_->ReadValues({});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("StatusBadNothingToDo"), std::string::npos) << r.error().message();
}

TEST_F(ValueAccessTest, SingleRead) {
  auto v = client_->ReadValue("ns=2;s=Values.UInt16");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_TRUE(*v == S<uint16_t>(54321));

  auto missing = client_->ReadValue("ns=2;s=Values.NoSuchNode");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("StatusBadNodeIDUnknown (0x80340000)"), std::string::npos)
      << missing.error().message();

  // Good without a value is not a value.
  auto empty = client_->ReadValue("ns=2;s=Values.Null");
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().message().find("without a value"), std::string::npos) << empty.error().message();
}

// Only a text that starts with "nsu=" names its namespace by URI, and the
// URI is percent-decoded. The simulator's namespace 3 is
// "urn:velmora:sim:odd;100%" and holds ns=3;s=Pump_nsu=2 (Int16 7).
TEST_F(ValueAccessTest, NamespaceUriNodeIdsResolveAgainstTheServersNamespaceArray) {
  struct Case {
    const char* nodeId;
    std::optional<Variant> value;
    std::string error;  // a part of the error when there is no value
  };
  const Case cases[] = {
      {"nsu=urn:velmora:sim:values;s=Values.Double", S(12.345), ""},
      {"ns=3;s=Pump_nsu=2", S<int16_t>(7), ""},
      {"nsu=urn:velmora:sim:odd%3B100%25;s=Pump_nsu=2", S<int16_t>(7), ""},
      {"nsu=urn:velmora:sim:odd%3b100%25;s=Pump_nsu=2", S<int16_t>(7), ""},
      {"nsu=urn:nobody;s=Values.Double", std::nullopt,
       "namespace URI urn:nobody of node ID nsu=urn:nobody;s=Values.Double is not in the server's namespace array"},
      {"nsu=urn:velmora:sim:odd;100%;s=Pump_nsu=2", std::nullopt, "want an identifier i=, s=, g= or b="},
      {"nsu=urn:velmora:sim:odd%3B100%;s=Pump_nsu=2", std::nullopt, "not followed by two hexadecimal digits"},
      {"ns=2;s=Pump_nsu=2", std::nullopt, "StatusBadNodeIDUnknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodeId);
    auto v = client_->ReadValue(c.nodeId);
    if (c.value) {
      ASSERT_TRUE(v.ok()) << v.error().message();
      EXPECT_TRUE(*v == *c.value);
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_NE(v.error().message().find(c.error), std::string::npos) << v.error().message();
    }
  }
}

TEST_F(ValueAccessTest, WritesArriveWithTheirOpcuaType) {
  struct Case {
    const char* node;
    Variant value;
    const char* type;
    int written;
  };
  const Case cases[] = {
      {"ns=1;s=ApiFeeding.SetApiData.command", S<int16_t>(5), "Int16", 5},
      {"ns=1;s=ApiFeeding.SetApiData.system", S<int16_t>(-3), "Int16", -3},
      {"ns=1;s=ApiFeeding.SetApiData.requestStatus", S<uint16_t>(0), "UInt16", 0},
  };
  for (const auto& c : cases) {
    auto [status, err] = client_->WriteValue(c.node, c.value);
    EXPECT_FALSE(err) << c.node << ": " << err.message();
    EXPECT_EQ(status, 0u) << c.node;
  }
  const auto writes = sim_->Writes();
  ASSERT_EQ(writes.size(), std::size(cases));
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].node, cases[i].node);
    EXPECT_EQ(writes[i].type, cases[i].type) << cases[i].node;
    EXPECT_EQ(writes[i].value, cases[i].written) << cases[i].node;
  }
  auto back = client_->ReadValue("ns=1;s=ApiFeeding.SetApiData.command");
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(*back == S<int16_t>(5));
}

TEST_F(ValueAccessTest, RefusedWriteReturnsItsStatusWithoutError) {
  logger::LogCapture capture;
  struct Case {
    const char* node;
    Variant value;
    uint32_t status;
  };
  const Case cases[] = {
      {"ns=2;s=Values.ReadOnly", S<int16_t>(1), kBadNotWritable},
      // A UInt16 handshake word refuses an Int16.
      {"ns=1;s=ApiFeeding.GetApiData.requestStatus", S<int16_t>(10), kBadTypeMismatch},
  };
  for (const auto& c : cases) {
    auto [status, err] = client_->WriteValue(c.node, c.value);
    EXPECT_FALSE(err) << c.node << ": " << err.message();
    EXPECT_EQ(status, c.status) << c.node;
  }
  EXPECT_EQ(capture.count(logger::Level::Warning), 0u);
  auto v = client_->ReadValue("ns=2;s=Values.ReadOnly");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(*v == S<int16_t>(7));
}

TEST_F(ValueAccessTest, ArrayDimensions) {
  auto systems = client_->ReadArrayDimensions("ns=1;s=ApiFeeding.GetApiData.systems");
  ASSERT_TRUE(systems.ok()) << systems.error().message();
  EXPECT_EQ(*systems, (std::vector<uint32_t>{3}));

  auto matrix = client_->ReadArrayDimensions("ns=2;s=Values.Int32Matrix");
  ASSERT_TRUE(matrix.ok()) << matrix.error().message();
  EXPECT_EQ(*matrix, (std::vector<uint32_t>{2, 3}));

  auto missing = client_->ReadArrayDimensions("ns=2;s=Values.NoSuchNode");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("status not OK: ", 0), 0u) << missing.error().message();
  EXPECT_NE(missing.error().message().find("StatusBadNodeIDUnknown"), std::string::npos);
}

TEST_F(ValueAccessTest, DebugLinesNameValueAndNodes) {
  logger::LogCapture capture;
  const auto level = Log().level();
  Log().setLevel(logger::Level::Debug);
  ASSERT_TRUE(client_->ReadValues({"ns=2;s=Values.Int16", "ns=2;s=Values.Double"}).ok());
  ASSERT_TRUE(client_->ReadValue("ns=2;s=Values.Double").ok());
  client_->WriteValue("ns=1;s=ApiFeeding.SetApiData.command", S<int16_t>(2));
  Log().setLevel(level);
  const auto debug = capture.messages(logger::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "ReadValues -12345 from [ns=2;s=Values.Int16 ns=2;s=Values.Double]"),
            debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "ReadValue 12.345 from ns=2;s=Values.Double"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "WriteValue 2 to ns=1;s=ApiFeeding.SetApiData.command"), debug.end());
}

}  // namespace
}  // namespace velmora::test
