/*
 * Merges discovered node IDs into the YAML bindings file. The file is read and parsed into a tree,
 * three apply steps run over it in turn, and the whole tree is written back. Each step takes a
 * root and returns the root for the next one, which is the same pointer when the step has nothing
 * to add. A failed read, parse or check returns before the file is written.
 */
#include "data/discovery/bindings_rewrite.h"

#include "configs/service_config_schema.h"
#include "configs/service_config_yaml.h"
#include "configs/service_file.h"
#include "configs/yaml_tree_writer.h"
#include "utils/file_read.h"
#include "utils/file_write.h"
#include "utils/logger/log.h"

namespace velmora::discovery {
namespace {

using configs::keyOf;
using configs::YamlNode;
using configs::YamlNodePtr;

// Accepts a null pointer, so a looked-up entry can be tested for presence and kind in one call.
bool isKind(const YamlNodePtr& node, YamlNode::Kind kind) { return node && node->kind == kind; }

// Replaces only the bindings entry within the status section, so the section's other keys stay.
// Without such a section, or when it is not a mapping, the root comes back unchanged; the section
// is not created.
YamlNodePtr applyStatusBindings(const YamlNodePtr& root, const DiscoveredBindings& found) {
  if (!found.publishingStatus) return root;
  const char* statusKey = keyOf(&ServiceConfig::publishingStatusConfig);
  YamlNodePtr status = configs::yamlEntry(*root, statusKey);
  if (!isKind(status, YamlNode::Kind::Mapping)) return root;
  status = configs::withYamlEntry(*status, keyOf(&PublishingStatusConfig::bindings),
                                  configs::yamlTreeOf(statusBindingsOf(*found.publishingStatus)));
  return configs::withYamlEntry(*root, statusKey, status);
}

// Unlike the status step, this sets the whole subscription list, whatever stood under the key
// before, topics included.
YamlNodePtr applyCommandBindings(const YamlNodePtr& root, const DiscoveredBindings& found) {
  if (found.subscribingStatus.empty()) return root;
  return configs::withYamlEntry(*root, keyOf(&ServiceConfig::subscribeStatusConfig),
                                configs::yamlTreeOf(subscriptionsOf(found.subscribingStatus)));
}

// The group's endpoint items with the resolved node IDs from `group`, matched
// by position only; nullptr when nothing changes.
YamlNodePtr withEndpointNodeIDs(const YamlNode& groupNode, const PublishValueConfigs& group) {
  const char* endpointsKey = keyOf(&PublishValueConfigs::endpoints);
  YamlNodePtr endpoints = configs::yamlEntry(groupNode, endpointsKey);
  if (!isKind(endpoints, YamlNode::Kind::Sequence)) return nullptr;
  // The copy has its own list, but the elements are still the shared nodes of the original.
  // Assigning a new pointer to an element therefore changes only the copy and not the tree passed
  // in.
  auto items = std::make_shared<YamlNode>(*endpoints);
  bool changed = false;
  // The shorter list sets the bound: with three items in the file and two endpoints in memory, the
  // third item is left alone.
  for (size_t j = 0; j < items->items.size() && j < group.endpoints.size(); ++j) {
    YamlNodePtr& item = items->items[j];
    const OpcuaNode endpoint = group.endpoints[j];
    // A skipped item still uses up its index, so the items after it keep their partner.
    if (item->kind != YamlNode::Kind::Mapping || endpoint.path.empty() || endpoint.nodeId.empty()) continue;
    item = configs::withYamlEntry(*item, keyOf(&OpcuaNode::nodeId), configs::yamlTextNode(endpoint.nodeId));
    changed = true;
    log().debugf("Updated nodeId for %s -> %s", endpoint.path.c_str(), endpoint.nodeId.c_str());
  }
  return changed ? configs::withYamlEntry(groupNode, endpointsKey, items) : nullptr;
}

// Groups are paired by index as well, so `config` must still list them in the order of the file;
// otherwise IDs would land in the wrong group.
YamlNodePtr applyEndpointNodeIDs(const YamlNodePtr& root, const ServiceConfig& config) {
  const char* groupsKey = keyOf(&ServiceConfig::publishValueBindings);
  YamlNodePtr groups = configs::yamlEntry(*root, groupsKey);
  if (!isKind(groups, YamlNode::Kind::Sequence)) return root;
  const auto& memory = config.publishValueBindings;
  auto edited = std::make_shared<YamlNode>(*groups);
  bool changed = false;
  for (size_t i = 0; i < edited->items.size() && i < memory.size(); ++i) {
    YamlNodePtr& group = edited->items[i];
    if (group->kind != YamlNode::Kind::Mapping) continue;
    if (YamlNodePtr updated = withEndpointNodeIDs(*group, memory[i])) {
      group = updated;
      changed = true;
    }
  }
  return changed ? configs::withYamlEntry(*root, groupsKey, edited) : root;
}

// Replaces the file atomically; a linked file is replaced at its target, in
// the target's folder, and the link stays.
Error writeBindingsFile(const std::string& path, const std::string& content) {
  auto failure = ::velmora::replaceFile(path, content, 0666);
  if (!failure) return Error();
  Error cause(failure->message);
  // The step decides only the wording; the cause is attached either way.
  if (failure->step == WriteFailure::Step::Open) {
    return Error("failed to create YAML file: " + cause.message(), cause);
  }
  return Error("failed to encode YAML: " + cause.message(), cause);
}

}  // namespace

namespace {
// Created on first use and shared by the whole process. An empty string means no override, so
// setting an empty path brings getServiceFile() back.
std::string& pathOverride() {
  static std::string path;
  return path;
}
}  // namespace

std::string bindingsFilePath() { return pathOverride().empty() ? getServiceFile() : pathOverride(); }
void setBindingsFilePathForTesting(std::string path) { pathOverride() = std::move(path); }

Error writeBindingsToYaml(const DiscoveredBindings& bindings, const ServiceConfig& config) {
  // Fetched once, so the log line and the write name the same file.
  std::string path = bindingsFilePath();
  log().infof("Writing YAML to: %s (OS: %s)", path.c_str(), "linux");
  return writeBindingsToYAMLFile(bindings, config, path);
}

Error writeBindingsToYAMLFile(const DiscoveredBindings& bindings, const ServiceConfig& config,
                              const std::string& path) {
  auto text = readRegularFile(path);
  if (!text) return Error("failed to read YAML file: " + text.error().message(), text.error());
  auto document = configs::parseFirstYamlDocument(*text);
  if (!document) return Error("failed to parse YAML: " + document.error().message(), document.error());
  // An empty document counts as an empty mapping.
  YamlNodePtr root = document->value_or(nullptr);
  if (!root || root->kind == YamlNode::Kind::Null) {
    auto empty = std::make_shared<YamlNode>();
    empty->kind = YamlNode::Kind::Mapping;
    root = empty;
  }
  // Runs before the first edit, so a tree it rejects leaves the file as it was.
  if (Error error = configs::checkWritableYamlTree(*root))
    return Error("failed to parse YAML: " + error.message(), error);

  // Each step edits a different key of the root. Assigning the result back matters: a dropped
  // return value would lose that step's edits.
  root = applyStatusBindings(root, bindings);
  root = applyCommandBindings(root, bindings);
  root = applyEndpointNodeIDs(root, config);
  return writeBindingsFile(path, configs::writeYamlTree(*root));
}

}  // namespace velmora::discovery
