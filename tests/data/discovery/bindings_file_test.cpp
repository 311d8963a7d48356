/*
 * Checks how discovered bindings are put back into the YAML bindings file, and how they are
 * printed as a snippet and a report. A test writes a file into its own folder, calls
 * writeBindingsToYAMLFile() with a discovery result and the configuration in memory, and compares
 * the file's text. The two inputs have separate parts: the handshake sets come from the discovery
 * result, the endpoint node IDs from the configuration. Other tests cover failures, links,
 * permissions, shared YAML nodes and the order of keys.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "configs/config_test_support.h"
#include "configs/service_config.h"
#include "configs/service_file.h"
#include "configs/yaml_tree_writer.h"
#include "data/discovery/bindings_report.h"
#include "data/discovery/bindings_rewrite.h"

namespace velmora::discovery {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The fields are filled by position: request status, then state or command, then system, system
// length and path. The eight node IDs all differ, so two swapped fields show up in the expected
// text.
DiscoveredBindings bothSets() {
  DiscoveredBindings found;
  found.publishingStatus =
      PublishingStatusBindings{"ns=3;i=1", "ns=3;i=2", "ns=3;i=3", "ns=3;i=4", "ApiFeeding.GetApiData"};
  found.subscribingStatus = {{"ns=3;i=5", "ns=3;i=6", "ns=3;i=7", "ns=3;i=8", "ApiFeeding.SetApiData"}};
  return found;
}

class BindingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run at the same time out of each other's folder.
    // TearDown removes it, so the tests that count files start from an empty one.
    dir_ = fs::temp_directory_path() / ("velmora-bindings-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "velmora-bindings.yaml").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next call reads it.
  void write(const std::string& text) { std::ofstream(file_) << text; }
  std::string read() {
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string file_;
  ServiceConfig config_;  // the bindings in memory the rewrite takes the endpoint node IDs from
};

// The rewrite works on the parsed tree, not on the text, so the comment is lost and the keys come
// out sorted. A bindings map is replaced as a whole, which drops "extra", while topic and
// interval_s of publishingStatus stay. The subscribingStatus list is replaced too: topics "one"
// and "two" give way to the one discovered set under sbchangestatus.
TEST_F(BindingsFileTest, RewritesTheThreePlacesInTheWritersForm) {
  write(R"(# comment
discovery: {enabled: true, autoUpdate: yes, rootNodeId: "ns=1;s=ServerInterfaces", maxDepth: 3}
publishingValues:
- topic: velmora/weights
  interval_s: 1
  endpoints:
  - title: Korlan1
    datatype: Int16
    path: ApiFeeding.weight
    nodeId: ns=3;s="example"."example"
publishingStatus:
  topic: velmora/status
  interval_s: 30
  bindings: {requestStatusNodeId: old, extra: gone}
subscribingStatus:
- topic: one
  bindings: {requestStatusNodeId: a}
- topic: two
systemMapping:
  Korlan10: 10
  Korlan2: 2
)");
  // Has the same topic, title and path as the endpoint in the file but another node ID. The ID
  // from here has to win.
  config_.publishValueBindings = {{"velmora/weights", 1, {{"Korlan1", "Int16", "ApiFeeding.weight", "ns=3;i=42"}}}};

  ASSERT_FALSE(writeBindingsToYAMLFile(bothSets(), config_, file_));
  EXPECT_EQ(read(), R"(discovery:
  autoUpdate: yes
  enabled: true
  maxDepth: 3
  rootNodeId: ns=1;s=ServerInterfaces
publishingStatus:
  bindings:
    requestStatusNodeId: ns=3;i=1
    statusValueNodeId: ns=3;i=2
    systemLengthNodeId: ns=3;i=4
    systemNodeId: ns=3;i=3
  interval_s: 30
  topic: velmora/status
publishingValues:
  - endpoints:
      - datatype: Int16
        nodeId: ns=3;i=42
        path: ApiFeeding.weight
        title: Korlan1
    interval_s: 1
    topic: velmora/weights
subscribingStatus:
  - bindings:
      commandNodeId: ns=3;i=6
      requestStatusNodeId: ns=3;i=5
      systemLengthNodeId: ns=3;i=8
      systemNodeId: ns=3;i=7
    topic: sbchangestatus
systemMapping:
  Korlan2: 2
  Korlan10: 10
)");
}

// Quotes are kept or added where a plain scalar would read as something else: "30" would become a
// number and "yes" a boolean, and the key n is quoted because YAML 1.1 takes it for a boolean. The
// plain "on" stays plain for the same reason, since quotes would turn it into text. Only the first
// document of the file is written back.
TEST_F(BindingsFileTest, ScalarsKeepTheirMeaning) {
  write(
      "a: \"30\"\nb: 'yes'\nc: on\nd: 0x1F\ne: ''\nf: ~\ng: 'x: y'\nh: \"#tag\"\n"
      "i: |\n  line one\n  line two\nj: café\nk: [ ]\nl: {}\nm: &anchor v\nn: *anchor\no: ' lead'\n"
      "p: \"tab\\there\"\nq: '- dash'\nr: 1.5\ns: ns=3;s=\"example\".\"example\"\n---\nsecond: document\n");
  ASSERT_FALSE(writeBindingsToYAMLFile(DiscoveredBindings{}, config_, file_));
  EXPECT_EQ(read(),
            "a: \"30\"\nb: \"yes\"\nc: on\nd: 0x1F\ne: \"\"\nf: null\ng: 'x: y'\nh: '#tag'\n"
            "i: |\n  line one\n  line two\nj: café\nk: []\nl: {}\nm: &anchor v\n\"n\": *anchor\no: ' lead'\n"
            "p: \"tab\\there\"\nq: '- dash'\nr: 1.5\ns: ns=3;s=\"example\".\"example\"\n");
}

TEST_F(BindingsFileTest, RewrittenFileLoadsToTheSameValues) {
  write(
      "discovery:\n  enabled: yes\n  autoUpdate: on\n  maxDepth: 3\n  rootNodeId: \"1234\"\n"
      "publishingValues:\n- topic: \"42\"\n  interval_s: 5\n  endpoints:\n  - title: 'yes'\n    datatype: Int\n"
      "    nodeId: ns=2;s=a\nsystemMapping:\n  Korlan2: 2\n  Korlan10: 10\n");
  ConfigPaths paths;
  // The loader is pointed at the folder of the rewritten file, so both loads go through the real
  // configuration code.
  paths.configDir = dir_.string();
  paths.stateDir = (dir_ / "state").string();
  paths.workingDir = dir_.string();
  auto [before, beforeErr] = loadConfig(paths);
  ASSERT_FALSE(beforeErr) << beforeErr.message();
  ASSERT_FALSE(writeBindingsToYAMLFile(DiscoveredBindings{}, config_, file_));
  auto [after, afterErr] = loadConfig(paths);
  ASSERT_FALSE(afterErr) << afterErr.message() << "\n" << read();
  EXPECT_TRUE(after.discovery.enabled);
  EXPECT_TRUE(after.discovery.autoUpdate);
  // "1234", "42" and "yes" were quoted in the source. They are the values whose type would change
  // if the rewrite lost the quotes.
  EXPECT_EQ(after.discovery.rootNodeId, "1234");
  ASSERT_EQ(after.publishValueBindings.size(), 1u);
  EXPECT_EQ(after.publishValueBindings[0].topic, "42");
  EXPECT_EQ(after.publishValueBindings[0].endpoints[0].title, "yes");
  EXPECT_EQ(after.systemMapping, before.systemMapping);
}

// Digit runs compare as numbers: Korlan2 comes before Korlan10 because 2 < 10, and a1b before a12
// because 1 < 12, though by characters '2' sorts before 'b'. Capitals come before small letters.
// Each neighbouring pair is tried both ways round, since a sort needs a strict order.
TEST_F(BindingsFileTest, KeysSortDigitRunsByValue) {
  const std::vector<std::string> sorted = {"A", "B", "Korlan2", "Korlan10", "a", "a1b", "a12", "b"};
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    EXPECT_TRUE(configs::naturalKeyLess(sorted[i], sorted[i + 1])) << sorted[i] << " < " << sorted[i + 1];
    EXPECT_FALSE(configs::naturalKeyLess(sorted[i + 1], sorted[i])) << sorted[i + 1] << " !< " << sorted[i];
  }
}

// The two sections differ: a discovered publishingStatus is left out if the file has no such key,
// while subscribingStatus is added.
TEST_F(BindingsFileTest, WithoutPublishingStatusNoKeyIsCreated) {
  write("systemMapping: {}\n");
  ASSERT_FALSE(writeBindingsToYAMLFile(bothSets(), config_, file_));
  std::string text = read();
  EXPECT_THAT(text, ::testing::Not(HasSubstr("publishingStatus")));
  EXPECT_THAT(text, HasSubstr("subscribingStatus:\n  - bindings:\n"));
}

TEST_F(BindingsFileTest, EmptyDocumentCountsAsEmptyMapping) {
  write("");
  ASSERT_FALSE(writeBindingsToYAMLFile(DiscoveredBindings{}, config_, file_));
  EXPECT_EQ(read(), "{}\n");
}

// The rewrite has to read and check the whole document before it touches the file. A list or a
// bare scalar parses as YAML but is refused, because there is no mapping to put the keys into.
TEST_F(BindingsFileTest, FailuresLeaveTheFileAsItWas) {
  struct Case {
    std::string content;  // empty: no file
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "failed to read YAML file: open "},
      {"a: [unclosed\n", "failed to parse YAML: "},
      {"- a list\n", "failed to parse YAML: the document is not a mapping"},
      {"just text\n", "failed to parse YAML: the document is not a mapping"},
      {configs::testing::aliasBomb("systemMapping", 4),  // 10^4 leaves
       "failed to parse YAML: line 5, column 47: aliases expand to more than 10000 nodes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove(file_);
    if (!c.content.empty()) write(c.content);
    Error err = writeBindingsToYAMLFile(bothSets(), config_, file_);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.message(), HasSubstr(c.error));
    if (c.content.empty()) {
      EXPECT_FALSE(fs::exists(file_));
    } else {
      EXPECT_EQ(read(), c.content);
    }
  }
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Both groups point at the one list under "common". Writing the new ID of the first group into
// that shared list would change "common" and the second group as well, so the first group needs
// its own copy. In that copy the untouched Silo entry stays an alias, and the second group, where
// nothing changed, keeps *pumps.
TEST_F(BindingsFileTest, SharedNodesStayAnchorAndAliasesAndAChangedCopyIsWrittenOut) {
  write(R"(common: &pumps
  - title: Pump1
    datatype: Int16
    path: ApiFeeding.pump1
    nodeId: old
  - &silo {title: Silo, datatype: Float, nodeId: ns=3;s=Silo}
publishingValues:
- topic: a
  interval_s: 1
  endpoints: *pumps
- topic: b
  interval_s: 5
  endpoints: *pumps
systemMapping: {Korlan1: 1}
other: [*silo, *silo]
)");
  // The first group's endpoint resolved by its path; the second group's did not.
  config_.publishValueBindings = {
      {"a", 1, {{"Pump1", "Int16", "ApiFeeding.pump1", "ns=3;i=7"}, {"Silo", "Float", "", "ns=3;s=Silo"}}},
      {"b", 5, {{"Pump1", "Int16", "", "old"}, {"Silo", "Float", "", "ns=3;s=Silo"}}}};
  ASSERT_FALSE(writeBindingsToYAMLFile(DiscoveredBindings{}, config_, file_));
  EXPECT_EQ(read(), R"(common: &pumps
  - datatype: Int16
    nodeId: old
    path: ApiFeeding.pump1
    title: Pump1
  - &silo
    datatype: Float
    nodeId: ns=3;s=Silo
    title: Silo
other:
  - *silo
  - *silo
publishingValues:
  - endpoints:
      - datatype: Int16
        nodeId: ns=3;i=7
        path: ApiFeeding.pump1
        title: Pump1
      - *silo
    interval_s: 1
    topic: a
  - endpoints: *pumps
    interval_s: 5
    topic: b
systemMapping:
  Korlan1: 1
)");
  // The anchors read back: rewriting the result changes nothing.
  auto again = configs::parseFirstYamlDocument(read());
  // The outer test is for the parse, the inner one for a document being there. The three
  // dereferences below unwrap both and then reach the tree.
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(configs::writeYamlTree(***again), read());
}

// Replacing the path itself would put a plain file where the link was and leave the target with
// its old content. The rewrite has to follow the link, and the relative target counts from the
// folder of the link, not from the working directory.
TEST_F(BindingsFileTest, ALinkedFileIsRewrittenAtItsTargetAndTheLinkStays) {
  const fs::path targetDir = dir_ / "configurations";
  fs::create_directories(targetDir);
  const fs::path target = targetDir / "site-a.yaml";
  std::ofstream(target) << "systemMapping: {}\n";
  fs::remove(file_);
  fs::create_symlink("configurations/site-a.yaml", file_);  // relative, as operators make them

  ASSERT_FALSE(writeBindingsToYAMLFile(bothSets(), config_, file_));
  EXPECT_TRUE(fs::is_symlink(file_));
  // The link text is still relative and was not turned into an absolute path.
  EXPECT_EQ(fs::read_symlink(file_), "configurations/site-a.yaml");
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("subscribingStatus:\n  - bindings:\n      commandNodeId: ns=3;i=6\n"));
  // Nothing left beside the link or the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(targetDir), fs::directory_iterator()), 1);
}

TEST_F(BindingsFileTest, KeepsTheFilesPermissions) {
  write("systemMapping: {}\n");
  // Mode 0600 is narrower than what a newly created file usually gets, so a rewrite that did not
  // carry the mode over would be noticed.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(writeBindingsToYAMLFile(bothSets(), config_, file_));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The snippet is text of its own and does not go through the tree writer: keys stand in a fixed
// order with systemNodeId before systemLengthNodeId, where the rewritten file sorts them the other
// way. Topics and interval are constants, since the discovery result carries neither. With no sets
// the result is an empty string, without bare headings.
TEST(BindingsReportTest, SnippetHasTheFixedLayout) {
  EXPECT_EQ(generateYamlConfig(DiscoveredBindings{}), "");
  EXPECT_EQ(generateYamlConfig(bothSets()),
            "publishingStatus:\n"
            "  topic: \"velmora/sbkorlanstatus\"\n"
            "  interval_s: 30\n"
            "  bindings:\n"
            "    requestStatusNodeId: ns=3;i=1\n"
            "    statusValueNodeId: ns=3;i=2\n"
            "    systemNodeId: ns=3;i=3\n"
            "    systemLengthNodeId: ns=3;i=4\n"
            "\n"
            "subscribingStatus:\n"
            "  - topic: sbchangestatus\n"
            "    bindings:\n"
            "      requestStatusNodeId: ns=3;i=5\n"
            "      commandNodeId: ns=3;i=6\n"
            "      systemNodeId: ns=3;i=7\n"
            "      systemLengthNodeId: ns=3;i=8\n");
}

// The report goes to stderr, hence the capture. The index in brackets is the position in
// subscribingStatus, so the first set is [0].
TEST(BindingsReportTest, ReportNumbersCommandSetsFromZero) {
  ::testing::internal::CaptureStderr();
  printDiscoveredBindings(bothSets());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("=== Discovered Bindings ==="));
  EXPECT_THAT(log, HasSubstr("  [0] Path: ApiFeeding.SetApiData"));
  EXPECT_THAT(log, HasSubstr("  systemLengthNodeId: ns=3;i=4"));
}

}  // namespace
}  // namespace velmora::discovery
