// A small YAML document tree read with yaml-cpp's event parser. It keeps what
// the configuration readers need and yaml-cpp's node API hides: whether a
// scalar was quoted or tagged, and the line and column of every node.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace velmora::configs {

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

struct YamlNode {
  enum class Kind { Null, Scalar, Sequence, Mapping };

  Kind kind = Kind::Null;
  // "?" for a plain scalar, "!" for a quoted one, else the explicit tag
  // (e.g. "tag:yaml.org,2002:str").
  std::string tag;
  std::string value;                                         // Scalar
  std::vector<YamlNodePtr> items;                            // Sequence
  std::vector<std::pair<YamlNodePtr, YamlNodePtr>> entries;  // Mapping, in file order
  // The name of the anchor the node was given ("" without one). An alias adds
  // the very node it names, so aliased nodes are shared, not copied.
  std::string anchor;
  // The anchor name under which the YAML writer (yaml_tree_writer.h) writes
  // this node once and then aliases to it: set on every node the document
  // reaches more than once, unique within the document; "" on the others.
  // Edited copies keep it, so a copy that still has the shared content is
  // written as an alias again.
  std::string shareName;
  int line = 0;    // 1-based
  int column = 0;  // 1-based

  bool isPlainScalar() const { return kind == Kind::Scalar && tag == "?"; }
  // "line 3, column 5"
  std::string where() const;
  // "a text", "a list", "a mapping", "null"
  std::string_view kindName() const;
};

// A text scalar (written quoted as needed), for nodes a program adds.
YamlNodePtr yamlTextNode(std::string text);
// The value of the entry whose key is the scalar `key`, or nullptr.
YamlNodePtr yamlEntry(const YamlNode& mapping, std::string_view key);
// A copy of `mapping` whose entry `key` holds `value`, added when missing.
YamlNodePtr withYamlEntry(const YamlNode& mapping, std::string_view key, YamlNodePtr value);

inline constexpr std::string_view kYamlStrTag = "tag:yaml.org,2002:str";

// How many nodes the aliases of one document may stand for in all, counted
// as if each alias were replaced by a copy of its node (nested aliases
// included). Far above what sharing a few endpoint lists needs, far below
// what a small file of nested aliases ("a billion laughs") expands to.
inline constexpr uint64_t kMaxAliasedNodes = 10000;

// Reads the first document of `text`; later documents are not looked at.
// Returns no node when the text holds no document at all (empty, or comments
// only). Syntax errors and duplicate mapping keys give an error whose text
// names the line and column. A document whose aliases stand for more than
// kMaxAliasedNodes nodes is an error too, found without expanding it.
Result<std::optional<YamlNodePtr>> parseFirstYamlDocument(const std::string& text);

// A list under a key of the top-level mapping that is handed over item by
// item while the document is read, rather than kept in the tree: a reader
// decodes each item and lets its nodes go, so a list of many large items is
// never in memory as a whole.
struct YamlListStream {
  std::string_view key;
  // Each item of the list, in order, once it is read in full.
  std::function<void(const YamlNode& item)> onItem;
  // The document has anchors or aliases, whose nodes may be shared beyond one
  // item: it is read again as a whole tree, the list included, and the items
  // handed over so far are to be forgotten.
  std::function<void()> onRestart;
};

// parseFirstYamlDocument, with the list `stream.key` of the top-level mapping
// (when it is a list) handed to `stream.onItem` and left empty in the tree.
// Errors are the same; on an error the items handed over are worthless.
Result<std::optional<YamlNodePtr>> parseFirstYamlDocument(const std::string& text, const YamlListStream& stream);
// The same, reading the text from `in` as it goes; a restart reads it again
// from its start.
Result<std::optional<YamlNodePtr>> parseFirstYamlDocument(std::istream& in, const YamlListStream& stream);

}  // namespace velmora::configs
