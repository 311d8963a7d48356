#include "data/discovery/bindings_rewrite.h"

#include "configs/file_io.h"
#include "configs/service_file.h"
#include "data/discovery/yaml_tree.h"
#include "utils/file_read.h"
#include "utils/logger/log.h"

namespace velmora::discovery {
namespace {

YamlNode bindingsMapping(std::initializer_list<std::pair<const char*, std::string>> fields) {
  YamlNode node;
  node.kind = YamlNode::Kind::Mapping;
  for (const auto& [key, value] : fields) node.entries.emplace_back(key, YamlNode::textValue(value));
  return node;
}

void applyStatusBindings(YamlNode& root, const DiscoveredBindings& found) {
  if (!found.PublishingStatus) return;
  YamlNode* status = root.find("publishingStatus");
  if (!status || status->kind != YamlNode::Kind::Mapping) return;
  const auto& set = *found.PublishingStatus;
  status->at("bindings") = bindingsMapping({{"requestStatusNodeId", set.RequestStatusNodeID},
                                            {"statusValueNodeId", set.StatusValueNodeID},
                                            {"systemNodeId", set.SystemNodeID},
                                            {"systemLengthNodeId", set.SystemLengthNodeID}});
}

void applyCommandBindings(YamlNode& root, const DiscoveredBindings& found) {
  if (found.SubscribingStatus.empty()) return;
  YamlNode list;
  list.kind = YamlNode::Kind::Sequence;
  for (const auto& set : found.SubscribingStatus) {
    YamlNode item;
    item.kind = YamlNode::Kind::Mapping;
    item.entries.emplace_back("topic", YamlNode::textValue("sbchangestatus"));
    item.entries.emplace_back("bindings", bindingsMapping({{"requestStatusNodeId", set.RequestStatusNodeID},
                                                           {"commandNodeId", set.CommandNodeID},
                                                           {"systemNodeId", set.SystemNodeID},
                                                           {"systemLengthNodeId", set.SystemLengthNodeID}}));
    list.items.push_back(std::move(item));
  }
  root.at("subscribingStatus") = std::move(list);
}

// Endpoints are matched to the file's items by position only.
void applyEndpointNodeIDs(YamlNode& root, const ServiceConfig& config) {
  YamlNode* groups = root.find("publishingValues");
  if (!groups || groups->kind != YamlNode::Kind::Sequence) return;
  const auto& memory = config.PublishValueBindings;
  for (size_t i = 0; i < groups->items.size() && i < memory.size(); ++i) {
    YamlNode& group = groups->items[i];
    if (group.kind != YamlNode::Kind::Mapping) continue;
    YamlNode* endpoints = group.find("endpoints");
    if (!endpoints || endpoints->kind != YamlNode::Kind::Sequence) continue;
    for (size_t j = 0; j < endpoints->items.size() && j < memory[i].Endpoints.size(); ++j) {
      YamlNode& item = endpoints->items[j];
      const OpcuaNode& endpoint = memory[i].Endpoints[j];
      if (item.kind != YamlNode::Kind::Mapping || endpoint.Path.empty() || endpoint.NodeID.empty()) continue;
      item.at("nodeId") = YamlNode::textValue(endpoint.NodeID);
      Log().Debugf("Updated nodeId for %s -> %s", endpoint.Path.c_str(), endpoint.NodeID.c_str());
    }
  }
}

// Replaces the file atomically; a linked file is replaced at its target, in
// the target's folder, and the link stays.
Error replaceFile(const std::string& path, const std::string& content) {
  auto failure = configs::replaceFile(path, content, 0666);
  if (!failure) return Error();
  Error cause(failure->message);
  if (failure->step == configs::WriteFailure::Step::Open) {
    return Error("failed to create YAML file: " + cause.message(), cause);
  }
  return Error("failed to encode YAML: " + cause.message(), cause);
}

}  // namespace

namespace {
std::string& pathOverride() {
  static std::string path;
  return path;
}
}  // namespace

std::string bindingsFilePath() { return pathOverride().empty() ? GetServiceFile() : pathOverride(); }
void setBindingsFilePathForTesting(std::string path) { pathOverride() = std::move(path); }

Error WriteBindingsToYAML(const DiscoveredBindings& bindings, const ServiceConfig& config) {
  std::string path = bindingsFilePath();
  Log().Infof("Writing YAML to: %s (OS: %s)", path.c_str(), "linux");
  return writeBindingsToYAMLFile(bindings, config, path);
}

Error writeBindingsToYAMLFile(const DiscoveredBindings& bindings, const ServiceConfig& config,
                              const std::string& path) {
  auto text = ReadRegularFile(path);
  if (!text) return Error("failed to read YAML file: " + text.error().message(), text.error());
  auto tree = parseYamlTree(*text);
  if (!tree) return Error("failed to parse YAML: " + tree.error().message(), tree.error());

  applyStatusBindings(*tree, bindings);
  applyCommandBindings(*tree, bindings);
  applyEndpointNodeIDs(*tree, config);
  return replaceFile(path, writeYamlTree(*tree));
}

}  // namespace velmora::discovery
