#include "data/discovery/bindings_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "configs/service_config.h"
#include "configs/service_file.h"
#include "data/discovery/yaml_tree.h"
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
void applyEndpointNodeIDs(YamlNode& root) {
  YamlNode* groups = root.find("publishingValues");
  if (!groups || groups->kind != YamlNode::Kind::Sequence || !ServiceConfigInstance) return;
  const auto& memory = ServiceConfigInstance->PublishValueBindings;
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

std::string errnoText() { return std::strerror(errno); }

// Writes `content` to a sibling temporary file and renames it over `path`, so
// a failure never leaves a truncated bindings file.
Error replaceFile(const std::string& path, const std::string& content) {
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    Error cause("open " + path + ": " + errnoText());
    return Error("failed to create YAML file: " + cause.message(), cause);
  }
  mode_t mode = 0666;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  auto fail = [&](const std::string& what) {
    Error cause(what + " " + path + ": " + errnoText());
    ::close(fd);
    ::unlink(tmp.c_str());
    return Error("failed to encode YAML: " + cause.message(), cause);
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  if (exists) (void)!::fchown(fd, st.st_uid, st.st_gid);
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    Error cause("close " + path + ": " + errnoText());
    return Error("failed to encode YAML: " + cause.message(), cause);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error cause("rename " + path + ": " + errnoText());
    ::unlink(tmp.c_str());
    return Error("failed to create YAML file: " + cause.message(), cause);
  }
  return Error();
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + errnoText());
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err("read " + path + ": " + errnoText());
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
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

Error WriteBindingsToYAML(const DiscoveredBindings& bindings) {
  std::string path = bindingsFilePath();
  Log().Infof("Writing YAML to: %s (OS: %s)", path.c_str(), "linux");
  return writeBindingsToYAMLFile(bindings, path);
}

Error writeBindingsToYAMLFile(const DiscoveredBindings& bindings, const std::string& path) {
  auto text = readWholeFile(path);
  if (!text) return Error("failed to read YAML file: " + text.error().message(), text.error());
  auto tree = parseYamlTree(*text);
  if (!tree) return Error("failed to parse YAML: " + tree.error().message(), tree.error());

  applyStatusBindings(*tree, bindings);
  applyCommandBindings(*tree, bindings);
  applyEndpointNodeIDs(*tree);
  return replaceFile(path, writeYamlTree(*tree));
}

}  // namespace velmora::discovery
