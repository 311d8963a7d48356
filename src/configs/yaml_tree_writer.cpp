/*
 * Turns a YamlNode tree into block-style text in a single recursive pass. writeYamlTree passes the
 * root to a TreeWriter, whose mappingBody and sequenceBody call value for their children; value
 * calls back into them through collection, and the text gathers in one string. Callers run
 * checkWritableYamlTree first, because the writer itself neither limits depth nor looks at the
 * kind of a key. scalarText picks the quoting, and sameYamlContent decides whether a shared node
 * may be written as an alias.
 */
#include "configs/yaml_tree_writer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <string_view>
#include <vector>

#include "configs/yaml_scalar.h"

namespace velmora::configs {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as letters, so the parts of a multi-byte UTF-8 character sort with the
// letters. The cast is needed because isalpha is undefined for negative char values.
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || (c & 0x80) != 0; }

// Would a plain scalar with this text read as something other than a string,
// by YAML 1.1 rules (which the bindings loader follows) or YAML 1.2 core rules?
bool readsAsNonString(const std::string& s) {
  // The empty last alternative makes the empty string count as null.
  static const std::regex kNull("~|null|Null|NULL|");
  static const std::regex kBool("y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  // The last alternative is base 60: 1:30 is an integer to YAML 1.1. "0o?" accepts both octal
  // spellings, 017 and 0o17.
  static const std::regex kInt("[-+]?(0b[01_]+|0o?[0-7_]+|0|[1-9][0-9_]*|0x[0-9a-fA-F_]+|[1-9][0-9_]*(:[0-5]?[0-9])+)");
  static const std::regex kFloat(
      "[-+]?(\\.[0-9]+|[0-9][0-9_]*(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?|"
      "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
  return std::regex_match(s, kNull) || std::regex_match(s, kBool) || std::regex_match(s, kInt) ||
         std::regex_match(s, kFloat);
}

// A plain scalar that YAML 1.1 reads as a boolean, a number or null.
bool isYaml11NonString(const std::string& s) {
  static const std::regex kNull("~|null|Null|NULL|");
  static const std::regex kBool("y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  static const std::regex kInt("[-+]?(0b[01_]+|0[0-7_]+|0|[1-9][0-9_]*|0x[0-9a-fA-F_]+|[1-9][0-9_]*(:[0-5]?[0-9])+)");
  // Narrower than the pattern in readsAsNonString: a dot is required, and an exponent needs a
  // sign. So a plain 1.5e+3 matches here and is kept as written, while a plain 1e5 does not and
  // leaves scalarText quoted.
  static const std::regex kFloat(
      "[-+]?([0-9][0-9_]*)?\\.[0-9.]*([eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|"
      "[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
  return std::regex_match(s, kNull) || std::regex_match(s, kBool) || std::regex_match(s, kInt) ||
         std::regex_match(s, kFloat);
}

// Tabs and carriage returns count as control characters too; only the newline can be let through.
bool hasControl(const std::string& s, bool allowNewline) {
  for (unsigned char c : s) {
    if (c == '\n' && allowNewline) continue;
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string doubleQuoted(const std::string& s) { return yamlDoubleQuoted(s, ControlEscapes::UpperHexAndNul); }

// Doubling the quote is the one escape this style has: it's becomes 'it''s'. Control characters
// cannot be escaped here, so scalarText sends those texts to doubleQuoted beforehand.
std::string singleQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "''";
    else
      out += c;
  }
  return out + "'";
}

// Needs non-empty, one-line text without control characters, which scalarText has made sure of;
// front() and back() are undefined on an empty string.
bool canStandPlain(const std::string& s) {
  // Stricter than YAML asks: -x could stand plain but is quoted because of its first character.
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) return false;
  // Blanks at the ends would be lost on reading, and a final colon would turn the text into a key.
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.rfind("...", 0) == 0) return false;
  // "a: b" would read as a mapping and "a #b" would lose its end as a comment, while a:b and a#b
  // stay plain.
  return s.find(": ") == std::string::npos && s.find(" #") == std::string::npos;
}

// Literal block ("|") form for multi-line text, when it reads back exactly.
bool canBeLiteralBlock(const std::string& s) {
  if (s.find('\n') == std::string::npos || s.find('\r') != std::string::npos) return false;
  if (hasControl(s, true)) return false;
  // A reader takes the block's indentation from its first non-empty line, and no indentation
  // indicator is written, so leading blanks in the text would be taken for indentation.
  return s.front() != ' ' && s.front() != '\n';
}

// A one-line scalar text for `text`, or empty when it needs a literal block.
std::string scalarText(const std::string& text) {
  // An empty result stands for "use a literal block", so empty text has to be dealt with first and
  // come back as a pair of quotes.
  if (text.empty() || readsAsNonString(text)) return doubleQuoted(text);
  if (text.find('\n') != std::string::npos) return canBeLiteralBlock(text) ? std::string() : doubleQuoted(text);
  if (hasControl(text, false)) return doubleQuoted(text);
  return canStandPlain(text) ? text : singleQuoted(text);
}

void appendLiteralBlock(std::string& out, const std::string& text, size_t indent) {
  size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  // The header tells the reader what to do with final newlines: "|-" drops them, "|" keeps one,
  // "|+" keeps them all. For "a\nb\n\n" trailing is 2, so "|+" is chosen and the body is "a\nb".
  out += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  out += "\n";
  std::string body = text.substr(0, text.size() - trailing);
  size_t start = 0;
  while (true) {
    size_t nl = body.find('\n', start);
    std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Blank lines get no indentation, which avoids trailing spaces.
    if (!line.empty()) out += std::string(indent, ' ') + line;
    out += "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // The break after the last body line already stands for the first trailing newline, so counting
  // starts at 1.
  for (size_t i = 1; i < trailing; ++i) out += "\n";
}

// A plain scalar that YAML 1.1 reads as a boolean, a number or null: written
// as it was.
bool isLiteral(const YamlNode& node) { return node.isPlainScalar() && isYaml11NonString(node.value); }

// Writes the tree; remembers which anchors it has written.
class TreeWriter {
 public:
  // Moves the text out, so call it once, after the last write.
  std::string take() { return std::move(out_); }

  void mappingBody(const YamlNode& node, size_t indent, bool firstInline) {
    // Sorting pointers leaves the node itself in file order.
    std::vector<const std::pair<YamlNodePtr, YamlNodePtr>*> sorted;
    for (const auto& entry : node.entries) sorted.push_back(&entry);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return naturalKeyLess(a->first->value, b->first->value); });
    bool first = true;
    for (const auto* entry : sorted) {
      if (!(first && firstInline)) out_ += std::string(indent, ' ');
      first = false;
      std::string key = scalarText(entry->first->value);
      // A key has to fit on one line, so text that scalarText would put in a literal block is
      // double-quoted with escapes.
      if (key.empty()) key = doubleQuoted(entry->first->value);
      out_ += key + ":";
      value(*entry->second, indent, false);
    }
  }

 private:
  // Items keep their order, unlike mapping entries. With firstInline the first item follows the
  // dash of the enclosing list, giving "- - a".
  void sequenceBody(const YamlNode& node, size_t indent, bool firstInline) {
    bool first = true;
    for (const auto& item : node.items) {
      if (!(first && firstInline)) out_ += std::string(indent, ' ');
      first = false;
      out_ += "-";
      value(*item, indent, true);
    }
  }

  // " &name" for the first copy of a shared node, "" for nodes written in
  // full without one; nullopt once an alias has been written instead.
  std::optional<std::string> properties(const YamlNode& node) {
    if (node.shareName.empty()) return std::string();
    auto [it, first] = written_.emplace(node.shareName, &node);
    if (first) return " &" + node.shareName;
    // An edited copy is written in full without an anchor, and the first copy stays registered.
    // With three uses of a node and the second one edited, the output is the anchor, a full copy,
    // then an alias.
    if (!sameYamlContent(*it->second, node)) return std::string();  // changed by the rewrite
    out_ += " *" + node.shareName + "\n";
    return std::nullopt;
  }

  // Writes the value after "key:" or "-" (the caller has written that prefix).
  void value(const YamlNode& node, size_t indent, bool afterDash) {
    auto props = properties(node);
    if (!props) return;
    const std::string& anchor = *props;
    switch (node.kind) {
      case YamlNode::Kind::Null: out_ += anchor + " null\n"; return;
      case YamlNode::Kind::Scalar: {
        // Must come before scalarText, which would quote the value: a plain true stays true,
        // whereas a quoted "true" falls through and stays quoted.
        if (isLiteral(node)) {
          out_ += anchor + " " + node.value + "\n";
          return;
        }
        std::string text = scalarText(node.value);
        if (!text.empty()) {
          out_ += anchor + " " + text + "\n";
        } else {
          out_ += anchor + " ";
          appendLiteralBlock(out_, node.value, indent + 2);
        }
        return;
      }
      case YamlNode::Kind::Mapping:
        collection(node.entries.empty(), " {}\n", anchor, afterDash,
                   [&](bool firstInline) { mappingBody(node, indent + 2, firstInline); });
        return;
      case YamlNode::Kind::Sequence:
        collection(node.items.empty(), " []\n", anchor, afterDash,
                   [&](bool firstInline) { sequenceBody(node, indent + 2, firstInline); });
        return;
    }
  }

  // A mapping or sequence after its prefix: the empty form, or its body on
  // the same line after "-" (without an anchor), or on the next lines.
  template <class Body>
  void collection(bool empty, const char* emptyForm, const std::string& anchor, bool afterDash, Body body) {
    if (empty) {
      out_ += anchor + emptyForm;
    } else if (afterDash && anchor.empty()) {
      out_ += " ";
      body(true);
    } else {
      // An anchor on the same line as the first key would belong to that key instead of the
      // collection, so an anchored body starts on the line below.
      out_ += anchor + "\n";
      body(false);
    }
  }

  std::string out_;
  // First node written under each share name. The pointers are borrowed, so the tree must outlive
  // the writer.
  std::map<std::string, const YamlNode*> written_;
};

Error checkNode(const YamlNode& node, int depth) {
  // The root is at depth 0, so a node at depth 64 passes and one at 65 fails. Stopping here also
  // bounds the recursion.
  if (depth > 64) return Error("nesting deeper than 64 levels");
  for (const auto& item : node.items) {
    if (Error error = checkNode(*item, depth + 1)) return error;
  }
  for (const auto& [key, value] : node.entries) {
    if (key->kind != YamlNode::Kind::Scalar) return Error(key->where() + ": a key that is not a scalar");
    if (Error error = checkNode(*value, depth + 1)) return error;
  }
  return Error();
}

}  // namespace

bool naturalKeyLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  bool afterDigits = false;
  while (i < a.size() && i < b.size()) {
    if (a[i] == b[i]) {
      afterDigits = isAsciiDigit(a[i]);
      ++i;
      continue;
    }
    // Both runs are widened back to their first digit. For a100 and a19 the mismatch is at the
    // second digit; comparing from there would set 0 against 9 and put a100 first, while the whole
    // runs give 100 against 19.
    if (isAsciiDigit(a[i]) && isAsciiDigit(b[i])) {
      // Compare the whole runs of digits by value.
      size_t start = i;
      while (start > 0 && isAsciiDigit(a[start - 1])) --start;
      size_t ae = i, be = i;
      while (ae < a.size() && isAsciiDigit(a[ae])) ++ae;
      while (be < b.size() && isAsciiDigit(b[be])) ++be;
      std::string_view da(a.data() + start, ae - start), db(b.data() + start, be - start);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number. No conversion to an integer
      // takes place, so long runs cannot overflow.
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      // Equal values differ only in leading zeros, and the shorter run goes first: a1 before a01.
      return ae < be;
    }
    bool al = isLetter(a[i]), bl = isLetter(b[i]);
    // Right after a shared digit letters go first, elsewhere the other characters do: 1a before
    // 1-b, but a-b before ab.
    if (al != bl) return afterDigits ? al : bl;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

bool sameYamlContent(const YamlNode& a, const YamlNode& b) {
  // Compares what would be written, not the tags: plain and quoted abc are equal, plain and quoted
  // true are not. Equal sizes are what makes the indexing below valid.
  if (a.kind != b.kind || a.value != b.value || isLiteral(a) != isLiteral(b) || a.items.size() != b.items.size() ||
      a.entries.size() != b.entries.size()) {
    return false;
  }
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (!sameYamlContent(*a.items[i], *b.items[i])) return false;
  }
  for (size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].first->value != b.entries[i].first->value ||
        !sameYamlContent(*a.entries[i].second, *b.entries[i].second)) {
      return false;
    }
  }
  return true;
}

Error checkWritableYamlTree(const YamlNode& root) {
  if (root.kind == YamlNode::Kind::Null) return Error();
  if (root.kind != YamlNode::Kind::Mapping) return Error("the document is not a mapping");
  return checkNode(root, 0);
}

std::string writeYamlTree(const YamlNode& root) {
  // An empty body would read back as no document, hence the explicit empty mapping.
  if (root.kind != YamlNode::Kind::Mapping || root.entries.empty()) return "{}\n";
  TreeWriter writer;
  writer.mappingBody(root, 0, false);
  return writer.take();
}

}  // namespace velmora::configs
