/*
 * Reads YAML text into a plain tree and writes such a tree back as block-style YAML. yaml-cpp does
 * the parsing and convert copies its nodes into YamlNode values; for output, the mapping, sequence
 * and value writers call one another and append to one string. The scalar kind links both halves:
 * a plain scalar that YAML 1.1 takes for a non-string becomes Literal and is written verbatim,
 * while Text is quoted where it would otherwise change its type. Mapping keys come out in natural
 * order, not in the order of the input.
 */
#include "data/discovery/yaml_tree.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string_view>

namespace velmora::discovery {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes with the high bit set count as letters, and with them all bytes of a multi-byte UTF-8
// character. The cast is needed because isalpha is undefined for negative values.
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || (c & 0x80) != 0; }

// Would a plain scalar with this text read as something other than a string,
// by YAML 1.1 rules (which the bindings loader follows) or YAML 1.2 core rules?
bool readsAsNonString(const std::string& s) {
  // regex_match has to cover the whole text, so "12" is a number and "12a" is not. The empty last
  // alternative makes empty text count as null.
  static const std::regex kNull("~|null|Null|NULL|");
  static const std::regex kBool("y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  // The last alternative takes base-60 integers, so a text like "12:30" counts as a number and
  // gets quotes.
  static const std::regex kInt(
      "[-+]?(0b[01_]+|0o?[0-7_]+|0|[1-9][0-9_]*|0x[0-9a-fA-F_]+|[1-9][0-9_]*(:[0-5]?[0-9])+)");
  static const std::regex kFloat(
      "[-+]?(\\.[0-9]+|[0-9][0-9_]*(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?|"
      "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
  return std::regex_match(s, kNull) || std::regex_match(s, kBool) || std::regex_match(s, kInt) ||
         std::regex_match(s, kFloat);
}

// A plain scalar that YAML 1.1 reads as a boolean, a number or null.
bool isYaml11NonString(const std::string& s) {
  // Narrower than readsAsNonString: "1e3" and "0o17" match there but not here. Such plain values
  // are read as Text and written back in double quotes.
  static const std::regex kNull("~|null|Null|NULL|");
  static const std::regex kBool("y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  static const std::regex kInt("[-+]?(0b[01_]+|0[0-7_]+|0|[1-9][0-9_]*|0x[0-9a-fA-F_]+|[1-9][0-9_]*(:[0-5]?[0-9])+)");
  static const std::regex kFloat(
      "[-+]?([0-9][0-9_]*)?\\.[0-9.]*([eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|"
      "[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
  return std::regex_match(s, kNull) || std::regex_match(s, kBool) || std::regex_match(s, kInt) ||
         std::regex_match(s, kFloat);
}

bool hasControl(const std::string& s, bool allowNewline) {
  // The unsigned type matters: as negative chars, UTF-8 bytes would pass for values below 0x20. A
  // tab counts as a control character.
  for (unsigned char c : s) {
    if (c == '\n' && allowNewline) continue;
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string doubleQuoted(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Two hex digits, high half first: byte 0x1B becomes \x1B. Bytes from 0x80 up take the
          // other branch and stay as they are.
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Only the quote itself needs escaping here, by doubling: it's becomes 'it''s'. Line breaks and
// control characters must be sorted out before, as scalarText does.
std::string singleQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

// Needs non-empty text, since front() and back() are undefined otherwise. The first-character test
// is stricter than YAML itself: "-x" gets quotes although it could stand plain. "a: b" and "a #b"
// are refused, "a:b" is not.
bool canStandPlain(const std::string& s) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  // A leading "..." could be taken for the end of the document; "---" is already refused by its
  // first character.
  if (s.rfind("...", 0) == 0) return false;
  return s.find(": ") == std::string::npos && s.find(" #") == std::string::npos;
}

// Literal block ("|") form for multi-line text, when it reads back exactly.
bool canBeLiteralBlock(const std::string& s) {
  if (s.find('\n') == std::string::npos || s.find('\r') != std::string::npos) return false;
  if (hasControl(s, true)) return false;
  // No indentation indicator is written, so a reader derives the indentation from the first
  // non-empty line; a leading space or newline would upset that.
  return s.front() != ' ' && s.front() != '\n';
}

// A one-line scalar text for `text`, or empty when it needs a literal block.
std::string scalarText(const std::string& text) {
  // Empty text must be caught first: the plain test below cannot take it. It yields a pair of
  // quotes, so an empty return value is free to mean "use a literal block".
  if (text.empty() || readsAsNonString(text)) return doubleQuoted(text);
  if (text.find('\n') != std::string::npos) return canBeLiteralBlock(text) ? std::string() : doubleQuoted(text);
  if (hasControl(text, false)) return doubleQuoted(text);
  return canStandPlain(text) ? text : singleQuoted(text);
}

void appendLiteralBlock(std::string& out, const std::string& text, size_t indent) {
  size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  // The indicator tells the reader how many final newlines to keep: "a\nb" gets "|-", "a\nb\n"
  // gets "|", and two or more newlines at the end get "|+".
  out += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  out += "\n";
  std::string body = text.substr(0, text.size() - trailing);
  size_t start = 0;
  while (true) {
    size_t nl = body.find('\n', start);
    std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty()) out += std::string(indent, ' ') + line;
    out += "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // The last body line has already written one newline, hence the start at 1: three trailing
  // newlines add two here.
  for (size_t i = 1; i < trailing; ++i) out += "\n";
}

// Writes the value after "key:" or "- " (the caller has written that prefix).
void writeValue(std::string& out, const YamlNode& node, size_t indent, bool afterDash);

void writeMappingBody(std::string& out, const YamlNode& node, size_t indent, bool firstInline) {
  // Sorting pointers leaves the tree's own order alone and copies no subtree; the stable sort
  // keeps equal keys in their given order.
  std::vector<const std::pair<std::string, YamlNode>*> sorted;
  for (const auto& entry : node.entries) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return naturalKeyLess(a->first, b->first); });
  bool first = true;
  for (const auto* entry : sorted) {
    // With firstInline the text already ends in "- ", so the first key continues that line and
    // only later keys are indented.
    if (!(first && firstInline)) out += std::string(indent, ' ');
    first = false;
    std::string key = scalarText(entry->first);
    // A key cannot be a literal block, so multi-line keys fall back to double quotes.
    if (key.empty()) key = doubleQuoted(entry->first);
    out += key + ":";
    writeValue(out, entry->second, indent, false);
  }
}

void writeSequenceBody(std::string& out, const YamlNode& node, size_t indent, bool firstInline) {
  bool first = true;
  for (const auto& item : node.items) {
    if (!(first && firstInline)) out += std::string(indent, ' ');
    first = false;
    out += "-";
    writeValue(out, item, indent, true);
  }
}

// The callers stop right after ":" or "-", so each branch adds its own space or newline. Each one
// also ends its last line, so the next entry can begin with its indentation.
void writeValue(std::string& out, const YamlNode& node, size_t indent, bool afterDash) {
  switch (node.kind) {
    case YamlNode::Kind::Null:
      out += " null\n";
      return;
    case YamlNode::Kind::Literal:
      out += " " + node.text + "\n";
      return;
    case YamlNode::Kind::Text: {
      std::string text = scalarText(node.text);
      if (!text.empty()) {
        out += " " + text + "\n";
      } else {
        out += " ";
        appendLiteralBlock(out, node.text, indent + 2);
      }
      return;
    }
    case YamlNode::Kind::Mapping:
      // Without "{}" nothing would follow the key or dash, and the value would read back as null;
      // "[]" does the same for sequences.
      if (node.entries.empty()) {
        out += " {}\n";
      } else if (afterDash) {
        out += " ";
        // Two more columns line later keys up with the first: a dash at column 2 puts the first
        // key at column 4.
        writeMappingBody(out, node, indent + 2, true);
      } else {
        out += "\n";
        writeMappingBody(out, node, indent + 2, false);
      }
      return;
    case YamlNode::Kind::Sequence:
      if (node.items.empty()) {
        out += " []\n";
      } else if (afterDash) {
        out += " ";
        writeSequenceBody(out, node, indent + 2, true);
      } else {
        out += "\n";
        writeSequenceBody(out, node, indent + 2, false);
      }
      return;
  }
}

Result<YamlNode> convert(const YAML::Node& node, int depth) {
  // The root is depth 0, so depth 64 still passes and 65 fails; this bounds the recursion.
  if (depth > 64) return Error("nesting deeper than 64 levels");
  YamlNode out;
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      // Returned as constructed, which relies on a new YamlNode being of kind Null.
      return out;
    case YAML::NodeType::Scalar:
      out.text = node.Scalar();
      // yaml-cpp tags an untagged plain scalar "?" and a quoted one "!". So a plain 42 becomes
      // Literal, while a quoted "42" stays Text and is quoted again on output.
      out.kind = (node.Tag() == "?" && isYaml11NonString(out.text)) ? YamlNode::Kind::Literal : YamlNode::Kind::Text;
      return out;
    case YAML::NodeType::Sequence:
      out.kind = YamlNode::Kind::Sequence;
      for (const auto& item : node) {
        auto converted = convert(item, depth + 1);
        if (!converted) return converted.error();
        out.items.push_back(std::move(converted.value()));
      }
      return out;
    case YAML::NodeType::Map:
      out.kind = YamlNode::Kind::Mapping;
      for (const auto& entry : node) {
        if (!entry.first.IsScalar()) {
          // Mark() counts lines from zero, hence the + 1.
          return Error("line " + std::to_string(entry.first.Mark().line + 1) + ": a key that is not a scalar");
        }
        auto converted = convert(entry.second, depth + 1);
        if (!converted) return converted.error();
        out.entries.emplace_back(entry.first.Scalar(), std::move(converted.value()));
      }
      return out;
  }
  return out;
}

}  // namespace

// Linear search; with duplicate keys the first one is found.
YamlNode* YamlNode::find(const std::string& key) {
  for (auto& entry : entries) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// Adds a missing key at the end with a default node, so a lookup through here can grow the
// mapping.
YamlNode& YamlNode::at(const std::string& key) {
  if (auto* found = find(key)) return *found;
  entries.emplace_back(key, YamlNode{});
  return entries.back().second;
}

// Finds the first difference and decides there, comparing digits as whole numbers. "item2" and
// "item10" differ at index 4; the runs are "2" and "10", and the shorter run is the smaller
// number, so "item2" comes first.
bool naturalKeyLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  bool afterDigits = false;
  while (i < a.size() && i < b.size()) {
    if (a[i] == b[i]) {
      afterDigits = isDigit(a[i]);
      ++i;
      continue;
    }
    if (isDigit(a[i]) && isDigit(b[i])) {
      // Compare the whole runs of digits by value.
      size_t start = i;
      while (start > 0 && isDigit(a[start - 1])) --start;
      size_t ae = i, be = i;
      while (ae < a.size() && isDigit(a[ae])) ++ae;
      while (be < b.size() && isDigit(b[be])) ++be;
      // start was found in a but fits b too, because both are equal up to i.
      std::string_view da(a.data() + start, ae - start), db(b.data() + start, be - start);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      // Equal values differ only in leading zeros, and the shorter spelling goes first: "a1"
      // before "a01".
      return ae < be;
    }
    bool al = isLetter(a[i]), bl = isLetter(b[i]);
    // Right after a digit the letter sorts first, elsewhere the non-letter: "a1b" before "a1_",
    // but "a_" before "ab".
    if (al != bl) return afterDigits ? al : bl;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

Result<YamlNode> parseYamlTree(const std::string& text) {
  std::vector<YAML::Node> documents;
  try {
    // Parses every document, so a syntax error in a later one fails the call too, though only the
    // first is converted.
    documents = YAML::LoadAll(text);
  } catch (const YAML::Exception& e) {
    return Error(e.what());
  }
  YamlNode root;
  root.kind = YamlNode::Kind::Mapping;
  if (documents.empty() || documents.front().IsNull()) return root;
  if (!documents.front().IsMap()) return Error("the document is not a mapping");
  try {
    return convert(documents.front(), 0);
  } catch (const YAML::Exception& e) {
    return Error(e.what());
  }
}

std::string writeYamlTree(const YamlNode& root) {
  std::string out;
  // An empty mapping would print no text at all, and that does not read back as a mapping, hence
  // the "{}" below.
  if (root.kind == YamlNode::Kind::Mapping && !root.entries.empty()) {
    writeMappingBody(out, root, 0, false);
  } else {
    out = "{}\n";
  }
  return out;
}

}  // namespace velmora::discovery
