// ReadValues, ReadValue, WriteValue and ReadArrayDimensions against the
// node-opcua control-system simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <future>
#include <limits>
#include <optional>

#include "data/opcua/status_codes.h"
#include "sim_session.h"
#include "utils/logger/log_capture.h"

namespace velmora::testing {
namespace {

using opcua::BuiltinType;
using opcua::Variant;

// Compares what OpcuaClient's read and write calls return with the values the simulator serves and
// with the requests it logged. The short helpers build Variants, servedValues() lists the expected
// ones, and the tests use them through the fixture's client_ and sim_. The simulator lives as long
// as the executable, and SetUp clears its log but not its values. The accepted writes therefore go
// to nodes under ApiFeeding.SetApiData, while the nodes under Values keep what they serve,
// whatever the order of the tests.
template <class T>
Variant s(T v) {
  return Variant::scalar<T>(std::move(v));
}
// The type is passed separately because an empty array has no element to take it from, as with
// EmptyDoubleArray below. When dims is given, its product must match the number of elements: {2,
// 3} goes with six.
template <class T>
Variant a(BuiltinType type, std::vector<T> values, std::vector<int32_t> dims = {}) {
  std::vector<Variant> elements;
  // T(v) makes the copy that the helper may move from. For bool it also turns the proxy object
  // that std::vector<bool> hands out into a plain bool.
  for (const auto& v : values) elements.push_back(s<T>(T(v)));
  return Variant::array(type, std::move(elements), std::move(dims));
}

// One millisecond is 1,000,000 ns, so 1714979289123 becomes 1714979289123000000, still well inside
// the range of int64_t.
opcua::DateTime millis(int64_t ms) { return opcua::DateTime::fromUnixNanos(ms * 1000000); }
// Dereferences the parse result unchecked, so it is meant for well-formed literals such as kGuid.
opcua::Guid g(const char* text) { return *opcua::Guid::parse(text); }
opcua::ByteString b(std::vector<uint8_t> bytes) { return opcua::ByteString{std::move(bytes), false}; }
// Builds the encoded body by hand: two doubles of 8 bytes, low at offset 0 and high at offset 8,
// 16 bytes in all. The bytes are copied in the host's order, which agrees with the little-endian
// OPC UA encoding on a little-endian machine.
opcua::ExtensionObject range(double low, double high) {
  opcua::ExtensionObject e;
  e.typeId = opcua::NodeId(0, 886);  // Range, default binary encoding
  e.encoding = opcua::ExtensionObject::Encoding::Binary;
  e.body.resize(16);
  std::memcpy(e.body.data(), &low, 8);
  std::memcpy(e.body.data() + 8, &high, 8);
  return e;
}
opcua::ExpandedNodeId x(opcua::NodeId id) { return opcua::ExpandedNodeId{std::move(id), "", 0}; }

constexpr const char* kGuid = "72962B91-FA75-4AE6-8D28-B404DC7DAF63";
constexpr uint32_t kBadNodeIdUnknown = 0x80340000u;
constexpr uint32_t kBadNotWritable = 0x803B0000u;
constexpr uint32_t kBadTypeMismatch = 0x80740000u;

struct Served {
  // The part of the node ID behind "ns=2;s=Values."; the test that reads the list puts the prefix
  // in front.
  const char* name;
  Variant value;
};

// The values tests/sim/server.js serves below ns=2;s=Values.
std::vector<Served> servedValues() {
  // Integer arrays hold the limits of their types, such as -32768, 0 and 32767 for Int16, so a
  // wrong width or sign shows. The UInt64 scalar lies above the largest int64_t for the same
  // reason. Int32Matrix is the one entry with dimensions, and EmptyDoubleArray checks that a type
  // survives without elements.
  return {
      {"Boolean", s(true)},
      {"BooleanArray", a<bool>(BuiltinType::Boolean, {true, false, true})},
      {"SByte", s<int8_t>(-100)},
      {"SByteArray", a<int8_t>(BuiltinType::SByte, {-128, 0, 127})},
      {"Byte", s<uint8_t>(200)},
      {"ByteArray", a<uint8_t>(BuiltinType::Byte, {0, 128, 255})},
      {"Int16", s<int16_t>(-12345)},
      {"Int16Array", a<int16_t>(BuiltinType::Int16, {-32768, 0, 32767})},
      {"UInt16", s<uint16_t>(54321)},
      {"UInt16Array", a<uint16_t>(BuiltinType::UInt16, {0, 1, 65535})},
      {"Int32", s<int32_t>(-123456789)},
      {"Int32Array", a<int32_t>(BuiltinType::Int32, {std::numeric_limits<int32_t>::min(), 0, 2147483647})},
      {"UInt32", s<uint32_t>(3000000000u)},
      {"UInt32Array", a<uint32_t>(BuiltinType::UInt32, {0, 1, 4294967295u})},
      {"Int64", s<int64_t>(-1234567890123456789LL)},
      {"Int64Array",
       a<int64_t>(BuiltinType::Int64, {std::numeric_limits<int64_t>::min(), 0, std::numeric_limits<int64_t>::max()})},
      {"UInt64", s<uint64_t>(18446744073709551000ULL)},
      {"UInt64Array", a<uint64_t>(BuiltinType::UInt64, {0, 1, std::numeric_limits<uint64_t>::max()})},
      {"Float", s(0.1f)},
      {"FloatArray", a<float>(BuiltinType::Float, {0.5f, -1.25f, FLT_MAX})},
      {"Double", s(12.345)},
      {"DoubleArray", a<double>(BuiltinType::Double, {0.1, -2.5, 1e308})},
      {"String", s(std::string("Grüße, Velmora"))},
      {"StringArray", a<std::string>(BuiltinType::String, {"a", "", "€uro"})},
      {"DateTime", s(millis(1714979289123))},
      {"DateTimeArray", a<opcua::DateTime>(BuiltinType::DateTime, {millis(946684800000), millis(1714979289123)})},
      {"Guid", s(g(kGuid))},
      {"GuidArray", a<opcua::Guid>(BuiltinType::Guid, {g("00000000-0000-0000-0000-000000000001"), g(kGuid)})},
      {"ByteString", s(b({0x00, 0x01, 0xFE, 0xFF}))},
      {"ByteStringArray", a<opcua::ByteString>(BuiltinType::ByteString, {b({'a', 'b', 'c'}), b({0xFF})})},
      {"XmlElement", s(opcua::XmlElement{"<a>1</a>"})},
      {"XmlElementArray", a<opcua::XmlElement>(BuiltinType::XmlElement, {{"<b/>"}, {"<c>2</c>"}})},
      {"NodeId", s(opcua::NodeId::fromString(1, "ServerInterfaces"))},
      {"NodeIdArray", a<opcua::NodeId>(BuiltinType::NodeId, {opcua::NodeId(0, 2258), opcua::NodeId(2, 1234)})},
      {"ExpandedNodeId", s(x(opcua::NodeId(2, 42)))},
      {"ExpandedNodeIdArray",
       a<opcua::ExpandedNodeId>(BuiltinType::ExpandedNodeId, {x(opcua::NodeId::fromString(1, "X"))})},
      {"StatusCode", s(opcua::StatusCode{0x40920000u})},
      {"StatusCodeArray", a<opcua::StatusCode>(BuiltinType::StatusCode, {{0u}, {kBadNodeIdUnknown}})},
      {"QualifiedName", s(opcua::QualifiedName{1, "Velmora"})},
      {"QualifiedNameArray", a<opcua::QualifiedName>(BuiltinType::QualifiedName, {{0, "Plain"}, {2, "Other"}})},
      {"LocalizedText", s(opcua::LocalizedText{"en", "Feeding"})},
      {"LocalizedTextArray",
       a<opcua::LocalizedText>(BuiltinType::LocalizedText, {{"de", "Fütterung"}, {"", "no locale"}})},
      {"ExtensionObject", s(range(1.5, 9.5))},
      {"ExtensionObjectArray", a<opcua::ExtensionObject>(BuiltinType::ExtensionObject, {range(0, 1), range(-1, 1)})},
      {"Int32Matrix", a<int32_t>(BuiltinType::Int32, {1, 2, 3, 4, 5, 6}, {2, 3})},
      {"EmptyDoubleArray", a<double>(BuiltinType::Double, {})},
  };
}

using ValueAccessTest = SimSessionTest;

// The list has 46 entries and the DataValue node makes 47. With 10 nodes per Read this also
// crosses request borders, as 10 + 10 + 10 + 10 + 7.
TEST_F(ValueAccessTest, GroupReadReturnsEveryBuiltinTypeAsServedInRequestOrder) {
  const auto served = servedValues();
  std::vector<std::string> ids;
  for (const auto& s : served) ids.push_back(std::string("ns=2;s=Values.") + s.name);
  // Goes last and stays out of servedValues(), because its expected value is checked differently.
  // The loop below thus ends at served.size(), and back() is this node.
  ids.push_back("ns=2;s=Values.DataValue");

  auto results = client_->readValues(ids);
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
  // Two checks in one: the Variant holds the shared pointer at all, and that pointer is not null.
  ASSERT_TRUE(inner && *inner);
  EXPECT_TRUE((*inner)->value == s<int32_t>(7));
}

TEST_F(ValueAccessTest, GroupReadAboveTheServersLimitIsSplitIntoFewestRequestsAndJoinedInOrder) {
  // The shared simulator allows 10 nodes per Read: 25 nodes take 10 + 10 + 5.
  std::vector<std::string> ids;
  const char* names[] = {"Int16", "UInt16", "Double", "String", "Boolean"};
  // The five names repeat, so result i must have the type of names[i % 5], and a part joined at
  // the wrong offset shows as a wrong type.
  for (int i = 0; i < 25; ++i) ids.push_back(std::string("ns=2;s=Values.") + names[i % 5]);

  auto results = client_->readValues(ids);
  ASSERT_TRUE(results.ok()) << results.error().message();
  ASSERT_EQ(results->size(), 25u);
  const BuiltinType types[] = {BuiltinType::Int16, BuiltinType::UInt16, BuiltinType::Double, BuiltinType::String,
                               BuiltinType::Boolean};
  for (int i = 0; i < 25; ++i) EXPECT_EQ((*results)[i].value.type(), types[i % 5]) << i;
  // The picks touch all three requests: 0 and 6 lie in the first, 12 in the second, 23 and 24 in
  // the third. For instance, 23 % 5 is 3, which is String.
  EXPECT_EQ(*(*results)[0].value.get<int16_t>(), -12345);
  EXPECT_EQ(*(*results)[6].value.get<uint16_t>(), 54321);
  EXPECT_EQ(*(*results)[12].value.get<double>(), 12.345);
  EXPECT_EQ(*(*results)[23].value.get<std::string>(), "Grüße, Velmora");
  EXPECT_EQ(*(*results)[24].value.get<bool>(), true);

  // Taken from the server's log, so it shows what was really sent, and in which order.
  std::vector<int> counts;
  for (const auto& e : sim_->logEntries()) {
    if (e.value("service", "") == "Read") counts.push_back(e.value("count", 0));
  }
  EXPECT_EQ(counts, (std::vector<int>{10, 10, 5}));

  // At the limit it stays one request.
  sim_->clearLog();
  // Exactly the limit of 10, where an off-by-one in the splitting would send a second request. The
  // log is cleared first so that the three earlier Reads do not count.
  ids.resize(10);
  ASSERT_TRUE(client_->readValues(ids).ok());
  EXPECT_EQ(countRequests("Read"), 1u);
}

// ReadValuesAsync as a publishing group makes it, again and again over one
// batch: what the first read prepares serves the next ones, a batch above the
// server's limit is still split, and one naming its namespace by URI is
// resolved for every read.
TEST_F(ValueAccessTest, RepeatedAsynchronousGroupReadsServeTheSameValues) {
  // Turns the callback into a call that waits up to 15 s for the outcome. The span does not own
  // its values, so they are copied into a vector inside the callback; an error travels the same
  // way, as a Result.
  auto readAsync = [&](const ReadBatch& batch) {
    std::promise<Result<std::vector<opcua::DataValue>>> outcome;
    auto future = outcome.get_future();
    client_->readValuesAsync(batch, [&](Result<std::span<const opcua::DataValue>> r) {
      if (!r.ok()) return outcome.set_value(r.error());
      outcome.set_value(std::vector<opcua::DataValue>(r->begin(), r->end()));
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    return future.get();
  };
  struct Case {
    const char* name;
    std::vector<std::string> nodeIds;
    std::vector<int> requestSizes;  // the Read requests of one read
    bool kept;                      // whether the batch keeps what it prepared
  };
  const std::vector<std::string> kinds = {"ns=2;s=Values.Int16", "ns=2;s=Values.Double", "ns=2;s=Values.String",
                                          "ns=2;s=Values.Guid", "ns=2;s=Values.Boolean"};
  std::vector<std::string> many;
  // 25 node IDs from five kinds, enough to need three requests at 10 nodes each.
  for (int i = 0; i < 25; ++i) many.push_back(kinds[i % 5]);
  const Case cases[] = {
      {"below the limit", kinds, {5}, true},
      {"above the limit", many, {10, 10, 5}, true},
      {"by namespace URI", {"nsu=urn:velmora:sim:values;s=Values.Double", "ns=2;s=Values.Int16"}, {2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The synchronous read of the same nodes is the yardstick. It comes before clearLog(), so its
    // requests stay out of the sizes compared below.
    auto expected = client_->readValues(c.nodeIds);
    ASSERT_TRUE(expected.ok()) << expected.error().message();
    // One batch for all three rounds: round 0 prepares it and rounds 1 and 2 use it again. A new
    // batch in each round would never reach the reuse.
    ReadBatch batch(c.nodeIds);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      // Cleared in each round, so that the sizes below belong to a single read.
      sim_->clearLog();
      auto results = readAsync(batch);
      ASSERT_TRUE(results.ok()) << results.error().message();
      ASSERT_EQ(results->size(), expected->size());
      for (size_t i = 0; i < results->size(); ++i) EXPECT_TRUE((*results)[i].value == (*expected)[i].value) << i;
      std::vector<int> sizes;
      for (const auto& e : sim_->logEntries()) {
        if (e.value("service", "") == "Read") sizes.push_back(e.value("count", 0));
      }
      EXPECT_EQ(sizes, c.requestSizes);
      // Holds after every round: a batch of plain ns= IDs keeps its preparation from round 0 on,
      // while one with an nsu= ID stays without, since the URI is resolved for each read.
      EXPECT_EQ(batch.prepared != nullptr, c.kept);
    }
  }
}

TEST_F(ValueAccessTest, GroupReadChecksOnlyTheFirstResult) {
  auto missingSecond = client_->readValues({"ns=2;s=Values.Double", "ns=2;s=Values.NoSuchNode"});
  ASSERT_TRUE(missingSecond.ok()) << missingSecond.error().message();
  ASSERT_EQ(missingSecond->size(), 2u);
  EXPECT_EQ(*(*missingSecond)[0].value.get<double>(), 12.345);
  // From the second position on, a bad status stays in its own result and the call succeeds, so
  // callers have to check these statuses themselves.
  EXPECT_EQ((*missingSecond)[1].status.code, kBadNodeIdUnknown);
  EXPECT_TRUE((*missingSecond)[1].value.isEmpty());

  // The same kind of pair with the missing node in front: now the whole call fails, although the
  // second node could be read.
  auto missingFirst = client_->readValues({"ns=2;s=Values.NoSuchNode", "ns=2;s=Values.Double"});
  ASSERT_FALSE(missingFirst.ok());
  EXPECT_NE(missingFirst.error().message().find("StatusBadNodeIDUnknown"), std::string::npos)
      << missingFirst.error().message();
}

TEST_F(ValueAccessTest, UnparsableNodeIdFailsBeforeAnythingIsSent) {
  // The broken ID stands second on purpose. No Read reaches the server, not even for the valid
  // first one, so the whole list is parsed before sending.
  auto r = client_->readValues({"ns=2;s=Values.Double", "ns=x;s=broken"});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(countRequests("Read"), 0u);

  // writeValue returns a status and an error side by side. Here no server was asked, so the status
  // is the general kStatusBad and the error carries the reason.
  auto [status, err] = client_->writeValue("nonsense", s<int16_t>(1));
  EXPECT_TRUE(err);
  EXPECT_EQ(status, kStatusBad);
  EXPECT_TRUE(sim_->writes().empty());
}

TEST_F(ValueAccessTest, EmptyGroupReadReportsTheServersRefusal) {
  // An empty list is not a quiet success. A caller that may have nothing to read must skip the
  // call or be ready for this error.
  auto r = client_->readValues({});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("StatusBadNothingToDo"), std::string::npos) << r.error().message();
}

TEST_F(ValueAccessTest, SingleRead) {
  auto v = client_->readValue("ns=2;s=Values.UInt16");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_TRUE(*v == s<uint16_t>(54321));

  // Unlike a group read, a single read has one result to judge, so its bad status becomes the
  // error of the call, with name and number in the text.
  auto missing = client_->readValue("ns=2;s=Values.NoSuchNode");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("StatusBadNodeIDUnknown (0x80340000)"), std::string::npos)
      << missing.error().message();

  // Good without a value is not a value.
  auto empty = client_->readValue("ns=2;s=Values.Null");
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().message().find("without a value"), std::string::npos) << empty.error().message();
}

// Only a text that starts with "nsu=" names its namespace by URI, and the
// URI is percent-decoded. The simulator's namespace 3 is
// "urn:velmora:sim:odd;100%" and holds ns=3;s=Pump_nsu=2 (Int16 7).
TEST_F(ValueAccessTest, NamespaceUriNodeIdsResolveAgainstTheServersNamespaceArray) {
  struct Case {
    const char* nodeId;
    // nullopt marks a case that must fail; error then holds the text to look for.
    std::optional<Variant> value;
    std::string error;  // a part of the error when there is no value
  };
  // In the URI, %3B stands for ";" and %25 for "%", in either letter case, so odd%3B100%25 becomes
  // odd;100%. An unescaped ";" ends the URI early, and "100%" then stands where the identifier
  // should begin. In odd%3B100% the last "%" is followed by ";s", which are not two hexadecimal
  // digits. The "nsu=" inside Pump_nsu=2 is plain identifier text, found in namespace 3 and
  // unknown in namespace 2.
  const Case cases[] = {
      {"nsu=urn:velmora:sim:values;s=Values.Double", s(12.345), ""},
      {"ns=3;s=Pump_nsu=2", s<int16_t>(7), ""},
      {"nsu=urn:velmora:sim:odd%3B100%25;s=Pump_nsu=2", s<int16_t>(7), ""},
      {"nsu=urn:velmora:sim:odd%3b100%25;s=Pump_nsu=2", s<int16_t>(7), ""},
      {"nsu=urn:nobody;s=Values.Double", std::nullopt,
       "namespace URI urn:nobody of node ID nsu=urn:nobody;s=Values.Double is not in the server's namespace array"},
      {"nsu=urn:velmora:sim:odd;100%;s=Pump_nsu=2", std::nullopt, "want an identifier i=, s=, g= or b="},
      {"nsu=urn:velmora:sim:odd%3B100%;s=Pump_nsu=2", std::nullopt, "not followed by two hexadecimal digits"},
      {"ns=2;s=Pump_nsu=2", std::nullopt, "StatusBadNodeIDUnknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodeId);
    auto v = client_->readValue(c.nodeId);
    if (c.value) {
      ASSERT_TRUE(v.ok()) << v.error().message();
      EXPECT_TRUE(*v == *c.value);
    } else {
      ASSERT_FALSE(v.ok());
      // Looks for a part of the message, so wording around it may change without breaking the
      // case.
      EXPECT_NE(v.error().message().find(c.error), std::string::npos) << v.error().message();
    }
  }
}

TEST_F(ValueAccessTest, WritesArriveWithTheirOpcuaType) {
  struct Case {
    const char* node;
    Variant value;
    const char* type;
    // The number the simulator should report, kept apart from the Variant because the log gives
    // value and type name separately.
    int written;
  };
  // The -3 would come back as a large positive number if the sign were lost, and the last row has
  // the one unsigned type among the three.
  const Case cases[] = {
      {"ns=1;s=ApiFeeding.SetApiData.command", s<int16_t>(5), "Int16", 5},
      {"ns=1;s=ApiFeeding.SetApiData.system", s<int16_t>(-3), "Int16", -3},
      {"ns=1;s=ApiFeeding.SetApiData.requestStatus", s<uint16_t>(0), "UInt16", 0},
  };
  for (const auto& c : cases) {
    // A completed write shows in both parts: no error, and status 0.
    auto [status, err] = client_->writeValue(c.node, c.value);
    EXPECT_FALSE(err) << c.node << ": " << err.message();
    EXPECT_EQ(status, 0u) << c.node;
  }
  const auto writes = sim_->writes();
  // Exactly as many writes as cases, so nothing was sent twice; the loop can then compare by
  // position.
  ASSERT_EQ(writes.size(), std::size(cases));
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].node, cases[i].node);
    EXPECT_EQ(writes[i].type, cases[i].type) << cases[i].node;
    EXPECT_EQ(writes[i].value, cases[i].written) << cases[i].node;
  }
  auto back = client_->readValue("ns=1;s=ApiFeeding.SetApiData.command");
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(*back == s<int16_t>(5));
}

TEST_F(ValueAccessTest, RefusedWriteReturnsItsStatusWithoutError) {
  logger::LogCapture capture;
  struct Case {
    // A refused write differs from a failed call: the error stays empty and the server's answer is
    // in the status. Callers must therefore check both.
    const char* node;
    Variant value;
    uint32_t status;
  };
  const Case cases[] = {
      {"ns=2;s=Values.ReadOnly", s<int16_t>(1), kBadNotWritable},
      // A UInt16 handshake word refuses an Int16.
      {"ns=1;s=ApiFeeding.GetApiData.requestStatus", s<int16_t>(10), kBadTypeMismatch},
  };
  for (const auto& c : cases) {
    auto [status, err] = client_->writeValue(c.node, c.value);
    EXPECT_FALSE(err) << c.node << ": " << err.message();
    EXPECT_EQ(status, c.status) << c.node;
  }
  // The capture has been open since before the writes, so this shows that a refusal is left to the
  // caller and logs no warning.
  EXPECT_EQ(capture.count(logger::Level::Warning), 0u);
  // The node still holds 7 and not the 1 that was refused.
  auto v = client_->readValue("ns=2;s=Values.ReadOnly");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(*v == s<int16_t>(7));
}

TEST_F(ValueAccessTest, ArrayDimensions) {
  auto systems = client_->readArrayDimensions("ns=1;s=ApiFeeding.GetApiData.systems");
  ASSERT_TRUE(systems.ok()) << systems.error().message();
  // A one-dimensional array gives a single entry, its length. The matrix below gives {2, 3}, one
  // entry per dimension, and not its 6 elements.
  EXPECT_EQ(*systems, (std::vector<uint32_t>{3}));

  auto matrix = client_->readArrayDimensions("ns=2;s=Values.Int32Matrix");
  ASSERT_TRUE(matrix.ok()) << matrix.error().message();
  EXPECT_EQ(*matrix, (std::vector<uint32_t>{2, 3}));

  auto missing = client_->readArrayDimensions("ns=2;s=Values.NoSuchNode");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(missing.error().message().rfind("status not OK: ", 0), 0u) << missing.error().message();
  EXPECT_NE(missing.error().message().find("StatusBadNodeIDUnknown"), std::string::npos);
}

TEST_F(ValueAccessTest, DebugLinesNameValueAndNodes) {
  logger::LogCapture capture;
  // The logger is shared by the tests, so its level is kept here and put back once the three calls
  // are done.
  const auto level = log().level();
  log().setLevel(logger::Level::Debug);
  ASSERT_TRUE(client_->readValues({"ns=2;s=Values.Int16", "ns=2;s=Values.Double"}).ok());
  ASSERT_TRUE(client_->readValue("ns=2;s=Values.Double").ok());
  // second is the error of the write, so ASSERT_FALSE means that it went through.
  ASSERT_FALSE(client_->writeValue("ns=1;s=ApiFeeding.SetApiData.command", s<int16_t>(2)).second);
  log().setLevel(level);
  const auto debug = capture.messages(logger::Level::Debug);
  // A group read logs the first value alone, here -12345, but names all the nodes it asked for,
  // separated by spaces inside the brackets.
  EXPECT_NE(std::find(debug.begin(), debug.end(), "ReadValues -12345 from [ns=2;s=Values.Int16 ns=2;s=Values.Double]"),
            debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "ReadValue 12.345 from ns=2;s=Values.Double"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "WriteValue 2 to ns=1;s=ApiFeeding.SetApiData.command"), debug.end());
}

}  // namespace
}  // namespace velmora::testing
