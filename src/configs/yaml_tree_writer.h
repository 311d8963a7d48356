// Writes a YAML tree (yaml_tree.h) back as a file, for rewriting the bindings
// file: block style, two-space indentation, keys sorted. Plain scalars that
// YAML 1.1 reads as booleans, numbers or null keep the text they were written
// with, so the file means the same after a rewrite; nodes the document shares
// through aliases are written once with an anchor and then as aliases, never
// expanded.
#pragma once

#include <string>

#include "configs/yaml_tree.h"
#include "utils/error.h"

namespace velmora::configs {

// Whether the writer can write `root` back: a mapping (or nothing, which
// counts as an empty one) whose keys are all scalars, nested at most 64 deep.
Error checkWritableYamlTree(const YamlNode& root);

// Writes the tree: block style, two-space indentation, sequences indented under
// their key, keys in natural order (digit runs by value), no document marker,
// shared nodes (YamlNode::shareName) as anchor and aliases. A root that is not
// a mapping, or an empty one, is written as "{}".
std::string writeYamlTree(const YamlNode& root);

// The same content as written (kind, scalar text and whether it is written
// plain, items, entries; anchors aside).
bool sameYamlContent(const YamlNode& a, const YamlNode& b);

// Natural key order: characters by code, runs of digits by their value.
bool naturalKeyLess(const std::string& a, const std::string& b);

}  // namespace velmora::configs
