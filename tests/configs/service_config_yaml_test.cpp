// Reading the bindings file onto the defaults by YAML 1.1 rules, and the text
// form the gateway writes.
#include "configs/service_config_yaml.h"

#include <gtest/gtest.h>

#include "configs/service_config.h"
#include "configs/service_config_schema.h"
#include "configs/yaml_tree.h"

namespace velmora::configs {
namespace {

// The bindings file the gateway creates from the defaults.
constexpr const char* kDefaultBindingsText =
    "publishingValues:\n"
    "- topic: velmora/sbkorlanstatus\n"
    "  interval_s: 30\n"
    "  endpoints:\n"
    "  - title: Korlan1\n"
    "    datatype: Int16\n"
    "    path: \"\"\n"
    "    nodeId: ns=3;s=\"example\".\"example\"\n"
    "- topic: velmora/sbkorlanweight\n"
    "  interval_s: 1\n"
    "  endpoints:\n"
    "  - title: Korlan1\n"
    "    datatype: Int16\n"
    "    path: \"\"\n"
    "    nodeId: ns=3;s=\"example\".\"example\"\n"
    "  - title: Korlan2\n"
    "    datatype: Int16\n"
    "    path: \"\"\n"
    "    nodeId: ns=3;s=\"example\".\"example\"\n"
    "publishingStatus:\n"
    "  topic: \"\"\n"
    "  interval_s: 0\n"
    "  bindings:\n"
    "    requestStatusNodeId: \"\"\n"
    "    statusValueNodeId: \"\"\n"
    "    systemNodeId: \"\"\n"
    "    systemLengthNodeId: \"\"\n"
    "subscribingStatus:\n"
    "- topic: sbchangestatus\n"
    "  bindings:\n"
    "    requestStatusNodeId: ns=3;s=\"example\".\"example\"\n"
    "    commandNodeId: ns=3;s=\"example\".\"example\"\n"
    "    systemNodeId: ns=3;s=\"example\".\"example\"\n"
    "    systemLengthNodeId: ns=3;s=\"example\".\"example\"\n"
    "systemMapping: {}\n"
    "discovery:\n"
    "  enabled: false\n"
    "  rootNodeId: \"\"\n"
    "  maxDepth: 0\n"
    "  autoUpdate: false\n";

// Reads `text` onto the defaults.
std::pair<ServiceConfig, Error> decode(const std::string& text) {
  ServiceConfig config = defaultConfig();
  auto document = parseFirstYamlDocument(text);
  // A syntax fault leaves the defaults untouched, since nothing is decoded until the document has
  // been parsed.
  if (!document) return {config, document.error()};
  // A text without a document gets an error of its own here; the comparison with readServiceConfig
  // below gives noDocument the same message.
  if (!document->has_value()) return {config, Error("EOF")};
  Error error = decodeServiceConfig(***document, config);
  return {config, error};
}

TEST(BindingsText, DefaultsAreWrittenByteForByte) {
  EXPECT_EQ(renderServiceConfig(defaultConfig()), kDefaultBindingsText);
}

TEST(BindingsText, WrittenRecordReadsBackUnchanged) {
  ServiceConfig config;
  // Several texts are chosen to be misread without quotes: 1234 as a number, yes as a bool, 0x10
  // as 16 and #3 as a comment, while the colon in Weight: net would start a mapping.
  config.publishValueBindings = {
      {"plant/7", 5, {{"Weight: net", "Float", "Silo.1", "ns=3;i=1001"}, {"1234", "Boolean", "", "i=2258"}}},
      {"empty", 2, {}}};
  config.publishingStatusConfig = {"status", 10, {"ns=3;s=\"A\".\"Req\"", "ns=3;i=2", "yes", "0x10"}};
  // The defaults have one entry here and decode() starts from them, so the empty list has to be
  // written out; left out, it would come back with that entry.
  config.subscribeStatusConfig = {};
  config.systemMapping = {{"Silo 1", 1}, {"true", 2}, {"#3", 3}};
  config.discovery = {true, "ns=3;s=\"ApiFeeding\"", 4, true};

  auto [read, error] = decode(renderServiceConfig(config));
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(read.publishValueBindings.size(), 2u);
  EXPECT_EQ(read.publishValueBindings[0].endpoints, config.publishValueBindings[0].endpoints);
  EXPECT_EQ(read.publishValueBindings[0].interval, 5);
  EXPECT_TRUE(read.publishValueBindings[1].endpoints.empty());
  EXPECT_EQ(read.publishingStatusConfig.bindings.systemNodeId, "yes");
  EXPECT_EQ(read.publishingStatusConfig.bindings.systemLengthNodeId, "0x10");
  EXPECT_TRUE(read.subscribeStatusConfig.empty());
  EXPECT_EQ(read.systemMapping, config.systemMapping);
  EXPECT_EQ(read.discovery.rootNodeId, config.discovery.rootNodeId);
  EXPECT_TRUE(read.discovery.autoUpdate);
  EXPECT_EQ(read.discovery.maxDepth, 4);
}

TEST(BindingsRead, AbsentKeysKeepDefaultsAndPresentKeysReplaceWholeLists) {
  auto [onlyMapping, e1] = decode("systemMapping:\n  Silo1: 1\n  Silo2: 2\n");
  ASSERT_FALSE(e1);
  EXPECT_EQ(onlyMapping.systemMapping, (std::map<std::string, int64_t>{{"Silo1", 1}, {"Silo2", 2}}));
  ASSERT_EQ(onlyMapping.publishValueBindings.size(), 2u);
  EXPECT_EQ(onlyMapping.publishValueBindings[1].endpoints[1].nodeId, kPlaceholderNodeID);
  ASSERT_EQ(onlyMapping.subscribeStatusConfig.size(), 1u);
  EXPECT_EQ(onlyMapping.subscribeStatusConfig[0].topic, "sbchangestatus");

  auto [replaced, e2] = decode(
      "publishingValues:\n"
      "- topic: 42\n"
      "  Endpoints:\n"
      "  - title: ignored\n"
      "- topic: b\n"
      "  endpoints:\n"
      "  - nodeId: ns=3;i=5\n"
      "    unknownKey: x\n"
      "discovery:\n"
      "  enabled: yes\n");
  ASSERT_FALSE(e2) << e2.message();
  // The default groups also number two, so the size alone proves little; the missing interval
  // reading 0 below, not the default 30, shows that no default element was kept underneath.
  ASSERT_EQ(replaced.publishValueBindings.size(), 2u);
  EXPECT_EQ(replaced.publishValueBindings[0].topic, "42");          // a text stays text
  EXPECT_EQ(replaced.publishValueBindings[0].interval, 0);          // elements start empty
  EXPECT_TRUE(replaced.publishValueBindings[0].endpoints.empty());  // "Endpoints" is not the key
  ASSERT_EQ(replaced.publishValueBindings[1].endpoints.size(), 1u);
  EXPECT_EQ(replaced.publishValueBindings[1].endpoints[0], (OpcuaNode{"", "", "", "ns=3;i=5"}));
  EXPECT_TRUE(replaced.discovery.enabled);
  EXPECT_EQ(replaced.subscribeStatusConfig.size(), 1u);
}

TEST(BindingsRead, NullEmptiesAFieldAndANullDocumentKeepsDefaults) {
  // A key with nothing after it is null just as ~ is. Null differs from an absent key: the two
  // default groups and the default subscription are removed, not kept.
  auto [config, error] = decode(
      "publishingValues:\nsubscribingStatus: ~\nsystemMapping:\npublishingStatus:\n"
      "discovery:\n  rootNodeId:\n  maxDepth: null\n");
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(config.publishValueBindings.empty());
  EXPECT_TRUE(config.subscribeStatusConfig.empty());
  EXPECT_TRUE(config.systemMapping.empty());
  EXPECT_EQ(config.discovery.rootNodeId, "");

  // Null at the top level is treated otherwise: it clears nothing, and unlike a text without any
  // document it is no error.
  for (const char* text : {"~\n", "---\n"}) {
    auto [kept, e] = decode(text);
    EXPECT_FALSE(e);
    EXPECT_EQ(kept.publishValueBindings.size(), 2u);
  }
}

TEST(BindingsRead, BoolFieldsTakeYaml11Forms) {
  struct Case {
    const char* text;
    bool value;
  };
  // Unlike the settings file, where yes is refused for a bool, the bindings follow YAML 1.1.
  const Case cases[] = {
      {"true", true}, {"False", false}, {"yes", true},  {"Yes", true},  {"YES", true}, {"no", false}, {"NO", false},
      {"on", true},   {"On", true},     {"off", false}, {"OFF", false}, {"y", true},   {"N", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [config, error] = decode(std::string("discovery:\n  enabled: ") + c.text + "\n  autoUpdate: " + c.text + "\n");
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(config.discovery.enabled, c.value);
    EXPECT_EQ(config.discovery.autoUpdate, c.value);
  }
}

TEST(BindingsRead, ValuesOfAnotherKindFailNamingPlaceAndKey) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Line and column count from 1 and point at the value, not the key: in the first case the dash
  // and space take 2 columns, interval_s takes 10, the colon and space 2, so the value starts at
  // 15. Quotes make a text, which is not converted, so "30" is no integer and "true" no bool.
  // 99999999999999999999 lies above 9223372036854775807, the largest int64_t.
  const Case cases[] = {
      {"publishingValues:\n- interval_s: \"30\"\n",
       "line 2, column 15: publishingValues[0].interval_s: cannot read the text \"30\" as an integer"},
      {"publishingStatus:\n  interval_s: 1.5\n",
       "line 2, column 15: publishingStatus.interval_s: cannot read \"1.5\" as an integer"},
      {"discovery:\n  maxDepth: 99999999999999999999\n",
       "line 2, column 13: discovery.maxDepth: the integer 99999999999999999999 is out of range"},
      {"discovery:\n  enabled: maybe\n",
       "line 2, column 12: discovery.enabled: cannot read \"maybe\" as a bool (true/false, yes/no, on/off)"},
      {"discovery:\n  enabled: \"true\"\n",
       "line 2, column 12: discovery.enabled: cannot read the text \"true\" as a bool (true/false, "
       "yes/no, on/off)"},
      {"systemMapping:\n  Silo1: one\n", "line 2, column 10: systemMapping.Silo1: cannot read \"one\" as an integer"},
      {"publishingValues: velmora/x\n", "line 1, column 19: publishingValues: expected a list, found a text"},
      {"subscribingStatus:\n- topic: [a, b]\n",
       "line 2, column 10: subscribingStatus[0].topic: expected a text, found a list"},
      {"- a\n", "line 1, column 1: (top level): expected a mapping of bindings, found a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [config, error] = decode(c.text);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.message(), c.message);
  }
}

TEST(BindingsRead, EveryFaultIsReportedAndTheRestIsRead) {
  auto [config, error] = decode(
      "publishingValues:\n- topic: a\n  interval_s: \"30\"\ndiscovery:\n  enabled: maybe\n"
      "  maxDepth: 3\n");
  ASSERT_TRUE(error);
  EXPECT_NE(error.message().find("interval_s"), std::string::npos);
  // Both faults are in one message, joined by this separator; the fields around them, topic and
  // maxDepth, are still filled in.
  EXPECT_NE(error.message().find("; "), std::string::npos);
  EXPECT_NE(error.message().find("discovery.enabled"), std::string::npos);
  EXPECT_EQ(config.publishValueBindings.at(0).topic, "a");
  EXPECT_EQ(config.discovery.maxDepth, 3);
}

// Gives every field of the record, found through the schema table, a value
// other than its default: texts that name their key and need quoting in
// turns, counted integers, true, two list elements, two mapping entries. A
// field added to the table is covered without a change here.
class EveryField {
 public:
  // forEachField hands over the key and the member pointer of a field, and overload resolution
  // picks the value() for the member's type. Records and lists of records come back to fill(), so
  // the walk goes down the whole tree.
  template <SchemaRecord T>
  void fill(T& record) {
    forEachField<T>([&](const auto& f) { value(f.key, record.*(f.member)); });
  }

 private:
  void value(const char* key, std::string& out) {
    static const char* kShapes[] = {"%s", "%s: x", "yes", "#%s", "", "0x1F", " %s ", "%s\nsecond"};
    // n_ picks the shape in turn from the 8 above: at 1 the key title gives "title: x", at 5 any
    // key gives 0x1F, and at 8 the row starts again. The integer overload moves n_ too.
    std::string shape = kShapes[n_++ % std::size(kShapes)];
    if (auto at = shape.find("%s"); at != std::string::npos) shape.replace(at, 2, key);
    out = shape;
  }
  void value(const char*, int64_t& out) {
    ++n_;
    // n_ is at least 1 after the increment, so the result is never 0, the value of an untouched
    // field; from 0 it gives -1, from 1 it gives 2.
    out = n_ % 2 ? -n_ : n_;
  }
  void value(const char*, bool& out) { out = true; }
  void value(const char* key, std::map<std::string, int64_t>& out) {
    // The key null must be quoted when written, or it would not read back as this text.
    out = {{std::string(key) + " 1", 1}, {"null", -2}};
  }
  template <class T>
  void value(const char*, std::vector<T>& out) {
    out.resize(2);
    for (auto& item : out) fill(item);
  }
  // Endpoints are filled as separate records and appended whole, where the vector overload fills
  // its elements in place.
  void value(const char*, EndpointList& out) {
    out.clear();
    for (int i = 0; i < 2; ++i) {
      OpcuaNode item;
      fill(item);
      out.append(item);
    }
  }
  // The constraint keeps this overload to records of the schema, so a field of a type that no
  // overload takes fails to compile instead of being skipped.
  template <SchemaRecord T>
  void value(const char*, T& out) {
    fill(out);
  }

  int n_ = 0;
};

TEST(BindingsRoundTrip, EveryFieldOfTheTableReadsBackAsWritten) {
  ServiceConfig written;
  EveryField().fill(written);
  // Makes sure that fill() has set something; the sizes below show that the walk reached the
  // endpoints inside the second group.
  ASSERT_NE(written, ServiceConfig{});
  ASSERT_EQ(written.publishValueBindings.size(), 2u);
  ASSERT_EQ(written.publishValueBindings[1].endpoints.size(), 2u);

  const std::string text = renderServiceConfig(written);
  auto [read, error] = decode(text);
  ASSERT_FALSE(error) << error.message() << "\n" << text;
  EXPECT_EQ(read, written) << text;
  // The second rendering has to match byte for byte, so a file does not change by being read and
  // written again.
  EXPECT_EQ(renderServiceConfig(read), text);
}

TEST(BindingsRoundTrip, DecodedFilesWriteAndReadBackTheSame) {
  // The texts use forms the renderer need not repeat: flow style, single quotes, integers in
  // hexadecimal, octal and with an underscore, a null and an escaped tab. What they decode to is
  // not checked here, only that writing and reading again keeps it.
  const char* files[] = {
      kDefaultBindingsText,
      "publishingValues: []\nsystemMapping: {}\n",
      "publishingValues:\n- topic: 7\n  endpoints:\n  - {nodeId: 'ns=3;s=\"A\"', title: on}\n"
      "systemMapping: {0x10: 0x10, b: -0o7}\ndiscovery: {enabled: on, maxDepth: 1_000}\n",
      "publishingStatus:\n  bindings: {systemNodeId: ~}\nsubscribingStatus:\n- bindings:\n    commandNodeId: \"\\t\"\n",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    auto [first, e1] = decode(file);
    ASSERT_FALSE(e1) << e1.message();
    // Decoding begins with the defaults again, so a field the renderer omitted would show up as a
    // difference wherever the file had changed it.
    auto [second, e2] = decode(renderServiceConfig(first));
    ASSERT_FALSE(e2) << e2.message();
    EXPECT_EQ(second, first);
  }
}

// Reading the text with the publishing groups decoded while it is parsed
// gives the very record and faults of the whole-tree reading, in the same
// order, whatever comes before or after the groups.
TEST(BindingsRead, GroupsDecodedWhileParsingGiveTheSameRecordAndFaults) {
  const char* const documents[] = {
      kDefaultBindingsText,
      // Faults before, inside and after the groups, in file order.
      "systemMapping: {a: x}\n"
      "publishingValues:\n"
      "- {topic: t1, interval_s: one, endpoints: [{title: a, nodeId: [1]}]}\n"
      "- 7\n"
      "- {topic: t3, interval_s: 2, endpoints: [{title: c, datatype: Int, nodeId: 'ns=2;s=C'}]}\n"
      "discovery: {maxDepth: deep}\n",
      "publishingValues: ~\n",
      "publishingValues: {topic: t}\n",
      "publishingValues: text\n",
      "publishingValues: []\n",
      "'publishingValues': [{topic: quoted}]\n",
      // Only the top-level key is the list of groups.
      "discovery: {publishingValues: [{topic: nested}]}\n",
      "- publishingValues: [{topic: t}]\n",
      // Anchors after groups were decoded: read again as a whole.
      "publishingValues: [{topic: a, endpoints: &e [{title: x}]}, {topic: b, endpoints: *e}]\n",
      "publishingValues: [{topic: a}, {topic: b}]\nsystemMapping: &m {x: 1}\n",
      // Syntax faults inside the groups and after them: nothing is read.
      "publishingValues: [{topic: a, topic: b}]\n",
      "publishingValues: [{topic: a}]\nsystemMapping: {x: 1, x: 2}\n",
      "publishingValues: [{topic: a}]\ndiscovery: [\n",
      "",
      "# only a comment\n",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    auto [whole, wholeError] = decode(text);
    ServiceConfig streamed = defaultConfig();
    // Groups are decoded here before the rest of the text has been seen, yet after a syntax fault
    // streamed must equal the plain defaults that decode() returns. In the text that gives x
    // twice, group a is already complete when the fault comes up.
    ServiceConfigRead read = readServiceConfig(text, streamed);
    // The order matches decode(): a syntax fault first, then the missing document, then the faults
    // of single fields; another order could compare messages of different stages.
    Error streamedError = read.syntax ? read.syntax : read.noDocument ? Error("EOF") : read.decode;
    EXPECT_EQ(streamed, whole);
    EXPECT_EQ(streamedError.message(), wholeError.message());
  }
}

}  // namespace
}  // namespace velmora::configs
