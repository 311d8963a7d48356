// The bindings between MQTT topics and OPC UA nodes ("velmora-bindings.yaml").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Stands for a node that is not bound yet: ns=3;s="example"."example"
inline constexpr const char* kPlaceholderNodeID = "ns=3;s=\"example\".\"example\"";

struct OpcuaNode {
  std::string Title;     // title
  std::string Datatype;  // datatype
  std::string Path;      // path
  std::string NodeID;    // nodeId

  bool operator==(const OpcuaNode&) const = default;
};

struct PublishValueConfigs {
  std::string Topic;                // topic
  int64_t Interval = 0;             // interval_s
  std::vector<OpcuaNode> Endpoints;  // endpoints

  bool operator==(const PublishValueConfigs&) const = default;
};

struct PublishingStatusBindings {
  std::string RequestStatusNodeID;  // requestStatusNodeId
  std::string StatusValueNodeID;    // statusValueNodeId
  std::string SystemNodeID;         // systemNodeId
  std::string SystemLengthNodeID;   // systemLengthNodeId

  bool operator==(const PublishingStatusBindings&) const = default;
};

struct PublishingStatusConfig {
  std::string Topic;                  // topic
  int64_t Interval = 0;               // interval_s
  PublishingStatusBindings Bindings;  // bindings

  bool operator==(const PublishingStatusConfig&) const = default;
};

struct Binding {
  std::string RequestStatusNodeID;  // requestStatusNodeId
  std::string CommandNodeID;        // commandNodeId
  std::string SystemNodeID;         // systemNodeId
  std::string SystemLengthNodeID;   // systemLengthNodeId

  bool operator==(const Binding&) const = default;
};

struct SubscribeStatusConfig {
  std::string Topic;  // topic
  Binding Bindings;   // bindings

  bool operator==(const SubscribeStatusConfig&) const = default;
};

struct DiscoveryConfig {
  bool Enabled = false;     // enabled
  std::string RootNodeID;   // rootNodeId
  int64_t MaxDepth = 0;     // maxDepth
  bool AutoUpdate = false;  // autoUpdate

  bool operator==(const DiscoveryConfig&) const = default;
};

struct ServiceConfig {
  std::vector<PublishValueConfigs> PublishValueBindings;  // publishingValues
  ::velmora::PublishingStatusConfig PublishingStatusConfig;              // publishingStatus
  std::vector<::velmora::SubscribeStatusConfig> SubscribeStatusConfig;  // subscribingStatus
  std::map<std::string, int64_t> SystemMapping;           // systemMapping
  DiscoveryConfig Discovery;                              // discovery

  bool operator==(const ServiceConfig&) const = default;
};

// The default bindings.
ServiceConfig DefaultConfig();

// Set by SetupServiceConfig when the bindings load; empty when they could not be
// loaded. The start-up hands it on; only the discovery run changes it, before
// the activities start.
extern std::optional<ServiceConfig> ServiceConfigInstance;

}  // namespace velmora
