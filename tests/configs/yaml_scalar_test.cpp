// How plain scalars are typed, and that texts the gateway writes read back as
// the same texts.
#include "configs/yaml_scalar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "configs/setting_value.h"
#include "configs/yaml_tree.h"

namespace velmora::configs {
namespace {

using Kind = PlainScalar::Kind;

// Checks both directions between YAML scalars and typed values: resolvePlainScalar gives an
// unquoted text its kind and value, and yamlText quotes a text where that is needed to keep it a
// text. The round-trip test joins the two by writing a text, parsing it with
// parseFirstYamlDocument and converting the tree with settingFromYaml. The remaining tests cover
// the parser's error places, its handling of several documents and aliases, and the two escape
// styles.
TEST(PlainScalar, ResolvesLikeAYamlReader) {
  struct Case {
    const char* text;
    Kind kind;
    const char* integer;  // decimal form, for integers
  };
  // A leading zero means octal, so 017 is 1 * 8 + 7 = 15, but 0840 contains an 8 and becomes the
  // float 840. The largest integer listed is 2^64 - 1, which does not fit a signed 64-bit type. A
  // prefix without digits, such as 0x, stays text.
  const Case cases[] = {
      {"~", Kind::Null, ""},
      {"null", Kind::Null, ""},
      {"NULL", Kind::Null, ""},
      {"true", Kind::Bool, ""},
      {"FALSE", Kind::Bool, ""},
      {"yes", Kind::Text, ""},
      {"off", Kind::Text, ""},
      {"4840", Kind::Integer, "4840"},
      {"-12", Kind::Integer, "-12"},
      {"+7", Kind::Integer, "7"},
      {"0x1F", Kind::Integer, "31"},
      {"0o17", Kind::Integer, "15"},
      {"017", Kind::Integer, "15"},
      {"0b101", Kind::Integer, "5"},
      {"1_000", Kind::Integer, "1000"},
      {"18446744073709551615", Kind::Integer, "18446744073709551615"},
      {"1.5", Kind::Float, ""},
      {"1e3", Kind::Float, ""},
      {".5", Kind::Float, ""},
      {"0840", Kind::Float, ""},
      {".inf", Kind::Float, ""},
      {".NaN", Kind::Float, ""},
      {"0x", Kind::Text, ""},
      {"1.2.3", Kind::Text, ""},
      {"192.0.2.10:1883", Kind::Text, ""},
      {"localhost", Kind::Text, ""},
      {"-", Kind::Text, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PlainScalar scalar = resolvePlainScalar(c.text);
    EXPECT_EQ(scalar.kind, c.kind);
    // The integer member is compared only for this kind; the other rows carry an empty
    // placeholder.
    if (c.kind == Kind::Integer) {
      EXPECT_EQ(scalar.integer.decimal(), c.integer);
    }
  }
  EXPECT_TRUE(resolvePlainScalar("true").boolean);
  EXPECT_DOUBLE_EQ(resolvePlainScalar("1e3").floating, 1000.0);
  EXPECT_DOUBLE_EQ(resolvePlainScalar("0840").floating, 840.0);
  EXPECT_TRUE(std::isinf(resolvePlainScalar("-.inf").floating));
}

TEST(YamlText, QuotesOnlyWhatWouldNotReadBackAsTheSameText) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Quoting is stricter than resolvePlainScalar requires: "yes" and "Off" count as text there, yet
  // are quoted because YAML 1.1 readers take them as booleans. "1:30" is quoted too, being 1 * 60
  // + 30 = 90 in YAML 1.1's base 60. Quotes or colons inside a text do not force quoting by
  // themselves, as the node id and the host with port show.
  const Case cases[] = {
      {"", "\"\""},
      {"localhost", "localhost"},
      {"4840", "\"4840\""},
      {"1.5", "\"1.5\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"Off", "\"Off\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"ns=3;s=\"example\".\"example\"", "ns=3;s=\"example\".\"example\""},
      {"velmora/sbkorlanstatus", "velmora/sbkorlanstatus"},
      {"192.0.2.10:1883", "192.0.2.10:1883"},
      {"a: b", "\"a: b\""},
      {"#not a comment", "\"#not a comment\""},
      {"- item", "\"- item\""},
      {"trailing ", "\"trailing \""},
      {"say \"hi\"\n", "\"say \\\"hi\\\"\\n\""},
      {"1:30", "\"1:30\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(yamlText(c.text), c.written);
  }
}

// Whatever the text, "key: <written>" reads back as that very text.
TEST(YamlText, EveryWrittenTextReadsBackUnchanged) {
  // Covers texts that look like another type, start with a YAML indicator, contain a comment or
  // key separator, or hold white space and line breaks that a plain scalar would lose.
  const std::string texts[] = {
      "",      "4840",      "0x1F",        "yes",         "No",      ".inf",   "-5",
      "a: b",  "x #y",      "[list",       "{map",        "&anchor", "*alias", "!tag",
      "|",     ">",         "%d",          "@at",         "`tick",   "'q'",    "\"q\"",
      " lead", "tab\there", "line\nbreak", "back\\slash", "✓ done",  "---",    "ns=3;s=\"example\".\"example\"",
      "key:",  "?",         "1:30"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto document = parseFirstYamlDocument("key: " + yamlText(text) + "\n");
    ASSERT_TRUE(document.ok()) << document.error().message();
    ASSERT_TRUE(document->has_value());
    // The three dereferences unwrap the parse result, the optional document and the node pointer,
    // so both checks above must pass first.
    auto setting = settingFromYaml(***document);
    ASSERT_TRUE(setting.ok());
    const SettingValue& value = setting->map.at("key");
    // Comparing the text alone would not be enough: an unquoted 4840 would come back as an
    // integer.
    ASSERT_EQ(value.kind, SettingValue::Kind::Text);
    EXPECT_EQ(value.text, text);
  }
}

TEST(YamlDocument, ReportsSyntaxErrorsAndDuplicateKeysWithTheirPlace) {
  auto broken = parseFirstYamlDocument("a: 1\nb: [1, 2\n");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message().find("line "), std::string::npos) << broken.error().message();

  auto duplicate = parseFirstYamlDocument("a: 1\nb: 2\na: 3\n");
  ASSERT_FALSE(duplicate.ok());
  // The repeated key's own place comes first, then that of the first definition.
  EXPECT_EQ(duplicate.error().message(), "line 3, column 1: mapping key \"a\" already defined at line 1, column 1");

  auto none = parseFirstYamlDocument("# only a comment\n");
  ASSERT_TRUE(none.ok());
  // A file without any document is a success holding an empty optional, so callers must check
  // has_value() before dereferencing.
  EXPECT_FALSE(none->has_value());

  // Only the first document counts; a broken second one is never read.
  auto first = parseFirstYamlDocument("a: 1\n---\nb: [\n");
  ASSERT_TRUE(first.ok()) << first.error().message();
  // One entry shows that nothing from the second document was merged into the first.
  EXPECT_EQ((**first)->entries.size(), 1u);
}

TEST(YamlDocument, AliasesStandForTheAnchoredNode) {
  auto document = parseFirstYamlDocument("base: &n ns=3;i=7\ncopy: *n\n");
  ASSERT_TRUE(document.ok());
  const auto& entries = (**document)->entries;
  ASSERT_EQ(entries.size(), 2u);
  // The alias is already resolved in the tree: the entry gives the anchored value, not the name
  // "n".
  EXPECT_EQ(entries[1].second->value, "ns=3;i=7");
}

// Each writer keeps the escapes its files have always had.
TEST(YamlText, TheTwoEscapeFormsOfControlCharacters) {
  // The length is passed explicitly because the text contains a NUL, at which the plain
  // constructor would stop after "a". The nine characters are the letter, three control
  // characters, the quote, the backslash, and the newline, tab and carriage return.
  const std::string text("a\0\x1b\x7f\"\\\n\t\r", 9);
  EXPECT_EQ(yamlDoubleQuoted(text, ControlEscapes::LowerHex), R"("a\x00\x1b\x7f\"\\\n\t\r")");
  // Differs from the form above in two places: NUL is written \0 instead of \x00, and hex digits
  // are upper case, as in \x1B.
  EXPECT_EQ(yamlDoubleQuoted(text, ControlEscapes::UpperHexAndNul), R"("a\0\x1B\x7F\"\\\n\t\r")");
  EXPECT_EQ(yamlText(text), yamlDoubleQuoted(text, ControlEscapes::LowerHex));
}

}  // namespace
}  // namespace velmora::configs
