// A complete cycle's message written straight from the read results: the
// same text as the message object of the same results, whatever the titles.
#include "service/value_message.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "data/opcua/time_text.h"
#include "utils/json/json_writer.h"
#include "value_helpers.h"

namespace velmora::testing {
namespace {

// Sets hasValue but no status. A result without a value is written as a plain opcua::DataValue{}
// instead.
opcua::DataValue read(opcua::Variant value) {
  opcua::DataValue result;
  result.hasValue = true;
  result.value = std::move(value);
  return result;
}

// The same second as date() without ticks.
const std::chrono::system_clock::time_point kTime = std::chrono::system_clock::from_time_t(1740830405);

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> endpoints;  // title and datatype
};

// The expected text comes from writeJson over toObject(), so this test holds the two ways of
// writing a message against each other. The literal text is pinned in the test below.
TEST(ValueMessage, TextIsTheTextOfTheSameMessageObject) {
  // One value of each kind for the endpoints, in turn.
  const std::vector<opcua::DataValue> values = {
      read(v<int16_t>(-7)),
      read(v(std::numeric_limits<double>::quiet_NaN())),
      read(text("a \"quoted\" <text>\n")),
      read(date(2'500'000)),
      read(bytes({0, 1, 254})),
      opcua::DataValue{},  // Good without a value
      read(opcua::Variant::array(opcua::BuiltinType::Int16, {v<int16_t>(1), v<int16_t>(2)})),
      read(v(1.005)),
  };
  // Values are dealt by position, so the order of endpoints decides which rule meets which value.
  // In the repeated title case, x is given -7, then the quoted text, then the date, while y gets
  // NaN; only the date under the Bool rule may remain for x.
  const Case cases[] = {
      {"no endpoints", {}},
      {"titles out of byte order",
       {{"b", "Int"},
        {"B", "Float"},
        {"a", "String"},
        {"\xc3\xa9t\xc3\xa9", "DateTime"},
        {"_", "ByteString"},
        {"Z", "Int16"}}},
      {"a title repeated: the last endpoint wins", {{"x", "Int"}, {"y", "String"}, {"x", "ByteString"}, {"x", "Bool"}}},
      {"an endpoint titled timestamp", {{"a", "Int"}, {"timestamp", "String"}, {"z", "Float"}}},
      {"titles that need escapes",
       {{"quo\"te", "Int"},
        {"back\\slash", "Float"},
        {"<tag>&", "String"},
        {"\x01", "DateTime"},
        {"", "Bool"},
        {"\xe2\x80\xa8", "Double"}}},
      {"every rule over every kind of value",
       {{"i", "Int"},
        {"b", "Bool"},
        {"f", "Float"},
        {"s", "String"},
        {"d", "DateTime"},
        {"y", "ByteString"},
        {"o", "Other"},
        {"n", "Int"}}},
  };
  for (const Case& c : cases) {
    std::vector<OpcuaNode> endpoints;
    std::vector<opcua::DataValue> results;
    for (size_t i = 0; i < c.endpoints.size(); ++i) {
      endpoints.push_back(OpcuaNode{c.endpoints[i].first, c.endpoints[i].second, "", "ns=3;i=1"});
      // The last case has eight endpoints and so uses each of the eight values once. The modulo
      // keeps the index in range for a longer list.
      results.push_back(values[i % values.size()]);
    }
    // The layout knows titles and datatypes, the message adds the results; the two are matched by
    // index, so results[i] must belong to endpoints[i].
    const ValueMessageLayout layout(endpoints);
    const ValueMessage message(layout, results, kTime);
    // appendJson adds to the string it is given, so each case starts with an empty one.
    std::string text;
    message.appendJson(text);
    EXPECT_EQ(text, writeJson(message.toObject())) << c.name;
  }
}

TEST(ValueMessage, ObjectHoldsTheTimeAndEachTitlesLastValue) {
  const std::vector<OpcuaNode> endpoints = {
      {"x", "Int", "", "ns=3;i=1"}, {"y", "String", "", "ns=3;i=2"}, {"x", "Float", "", "ns=3;i=3"}};
  // The first x reads 5 and the last reads 2.345, which its Float datatype turns into 2.35. The 5
  // must not appear in the object or in the text.
  const std::vector<opcua::DataValue> results = {read(v<int32_t>(5)), read(text("hi")), read(v(2.345))};
  const ValueMessageLayout layout(endpoints);
  const ValueMessage message(layout, results, kTime);
  EXPECT_TRUE(message.toObject() ==
              (JsonObject{{"timestamp", localRfc3339(kTime)}, {"x", 2.35}, {"y", std::string("hi")}}));
  std::string text;
  message.appendJson(text);
  EXPECT_EQ(text, "{\"timestamp\":\"" + localRfc3339(kTime) + "\",\"x\":2.35,\"y\":\"hi\"}");
}

}  // namespace
}  // namespace velmora::testing
