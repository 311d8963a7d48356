// The bindings record in YAML: reading a document onto a record by YAML 1.1
// rules, and the text form in which the gateway writes the bindings file.
#pragma once

#include <string>
#include <vector>

#include "configs/service_config.h"
#include "configs/yaml_tree.h"
#include "utils/error.h"

namespace velmora::configs {

// Reads `document` onto `config`: keys absent from the document keep their
// values in `config`; present keys replace them, lists as a whole, list
// elements starting empty; null empties a field. Keys match exactly; unknown
// keys are ignored. All faults are reported together, each naming its line,
// column and key path; what could be read is kept.
Error decodeServiceConfig(const YamlNode& document, ServiceConfig& config);

// What readServiceConfig found in a bindings file's text.
struct ServiceConfigRead {
  Error syntax;             // not YAML (named with line and column): nothing was decoded
  bool noDocument = false;  // empty, or comments only: nothing was decoded
  Error decode;             // the faults decodeServiceConfig gives
};

// parseFirstYamlDocument and decodeServiceConfig in one, with the same
// outcome, but the publishing groups are decoded one by one while the text is
// read: the tree of the whole list, by far the largest part of a large file,
// is never built (a document with anchors or aliases is read as a whole).
ServiceConfigRead readServiceConfig(const std::string& text, ServiceConfig& config);
// The same with the text read from `in` as the parse goes (a large file is
// never in memory whole); `in` must be able to go back to its start.
ServiceConfigRead readServiceConfig(std::istream& in, ServiceConfig& config);

// The record as YAML: keys in field order, nested mappings indented by two
// spaces, list elements ("- ") at the indentation of their key, texts plain
// unless they would read back as something else, {} for an empty mapping.
std::string renderServiceConfig(const ServiceConfig& config);

// Parts of the record as YAML trees, keys in field order, for the rewrite of
// the bindings file after discovery (written with yaml_tree_writer.h).
YamlNodePtr yamlTreeOf(const PublishingStatusBindings& bindings);
YamlNodePtr yamlTreeOf(const std::vector<SubscribeStatusConfig>& subscriptions);

}  // namespace velmora::configs
