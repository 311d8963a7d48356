// A generic YAML tree for rewriting the bindings file: read with the
// configuration reader (configs/yaml_tree.h, whose bound on aliases holds
// here too), written in block style with sorted keys. Plain scalars that
// YAML 1.1 reads as booleans, numbers or null keep the text they were written
// with, so the file means the same after a rewrite; nodes that the file
// shares through aliases are written once with an anchor and then as aliases,
// never expanded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace velmora::discovery {

struct YamlNode {
  enum class Kind { Null, Text, Literal, Sequence, Mapping };
  // Text: a string value (quoted as needed when written).
  // Literal: a plain scalar that reads as a boolean, a number or null; written as it was.
  Kind kind = Kind::Null;
  std::string text;
  std::vector<YamlNode> items;                              // Sequence
  std::vector<std::pair<std::string, YamlNode>> entries;    // Mapping, in file order
  // Set on every copy of a node that the file shares through aliases. The
  // writer gives the first copy it writes this anchor and writes each later
  // copy that still has the same content as an alias to it.
  std::string anchor;

  static YamlNode textValue(std::string value) {
    YamlNode n;
    n.kind = Kind::Text;
    n.text = std::move(value);
    return n;
  }
  // The entry for `key`, or nullptr.
  YamlNode* find(const std::string& key);
  // The entry for `key`, added (as null) when missing.
  YamlNode& at(const std::string& key);
};

// Parses the first document of `text`. An empty or null document is an empty
// mapping; a root that is not a mapping is an error, and so are keys that are
// not scalars and aliases beyond the reader's bound.
Result<YamlNode> parseYamlTree(const std::string& text);

// Writes the tree: block style, two-space indentation, sequences indented under
// their key, keys in natural order (digit runs by value), no document marker,
// shared nodes as anchor and aliases.
std::string writeYamlTree(const YamlNode& root);

// The same content (kind, text, items, entries; anchors aside).
bool sameContent(const YamlNode& a, const YamlNode& b);

// Natural key order: characters by code, runs of digits by their value.
bool naturalKeyLess(const std::string& a, const std::string& b);

}  // namespace velmora::discovery
