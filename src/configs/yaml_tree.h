// A small YAML document tree read with yaml-cpp's event parser. It keeps what
// the configuration readers need and yaml-cpp's node API hides: whether a
// scalar was quoted or tagged, and the line and column of every node.
#pragma once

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
  std::string value;                                  // Scalar
  std::vector<YamlNodePtr> items;                     // Sequence
  std::vector<std::pair<YamlNodePtr, YamlNodePtr>> entries;  // Mapping, in file order
  int line = 0;    // 1-based
  int column = 0;  // 1-based

  bool isPlainScalar() const { return kind == Kind::Scalar && tag == "?"; }
  // "line 3, column 5"
  std::string where() const;
  // "a text", "a list", "a mapping", "null"
  std::string_view kindName() const;
};

inline constexpr std::string_view kYamlStrTag = "tag:yaml.org,2002:str";

// Reads the first document of `text`; later documents are not looked at.
// Returns no node when the text holds no document at all (empty, or comments
// only). Syntax errors and duplicate mapping keys give an error whose text
// names the line and column.
Result<std::optional<YamlNodePtr>> parseFirstYamlDocument(const std::string& text);

}  // namespace velmora::configs
