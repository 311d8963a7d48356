// The bindings between MQTT topics and OPC UA nodes ("velmora-bindings.yaml").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "configs/endpoint_list.h"

namespace velmora {

// Stands for a node that is not bound yet: ns=3;s="example"."example"
inline constexpr const char* kPlaceholderNodeID = "ns=3;s=\"example\".\"example\"";

struct PublishValueConfigs {
  std::string topic;       // topic
  int64_t interval = 0;    // interval_s
  EndpointList endpoints;  // endpoints

  bool operator==(const PublishValueConfigs&) const = default;
};

struct PublishingStatusBindings {
  std::string requestStatusNodeId;  // requestStatusNodeId
  std::string statusValueNodeId;    // statusValueNodeId
  std::string systemNodeId;         // systemNodeId
  std::string systemLengthNodeId;   // systemLengthNodeId

  bool operator==(const PublishingStatusBindings&) const = default;
};

struct PublishingStatusConfig {
  std::string topic;                  // topic
  int64_t interval = 0;               // interval_s
  PublishingStatusBindings bindings;  // bindings

  bool operator==(const PublishingStatusConfig&) const = default;
};

struct Binding {
  std::string requestStatusNodeId;  // requestStatusNodeId
  std::string commandNodeId;        // commandNodeId
  std::string systemNodeId;         // systemNodeId
  std::string systemLengthNodeId;   // systemLengthNodeId

  bool operator==(const Binding&) const = default;
};

struct SubscribeStatusConfig {
  std::string topic;  // topic
  Binding bindings;   // bindings

  bool operator==(const SubscribeStatusConfig&) const = default;
};

struct DiscoveryConfig {
  bool enabled = false;     // enabled
  std::string rootNodeId;   // rootNodeId
  int64_t maxDepth = 0;     // maxDepth
  bool autoUpdate = false;  // autoUpdate

  bool operator==(const DiscoveryConfig&) const = default;
};

struct ServiceConfig {
  std::vector<PublishValueConfigs> publishValueBindings;                // publishingValues
  ::velmora::PublishingStatusConfig publishingStatusConfig;             // publishingStatus
  std::vector<::velmora::SubscribeStatusConfig> subscribeStatusConfig;  // subscribingStatus
  std::map<std::string, int64_t> systemMapping;                         // systemMapping
  DiscoveryConfig discovery;                                            // discovery

  bool operator==(const ServiceConfig&) const = default;
};

// The default bindings.
ServiceConfig defaultConfig();

// Set by setupProcessServiceConfig when the bindings load; empty when they could not be
// loaded. The start-up hands it on; only the discovery run changes it, before
// the activities start.
extern std::optional<ServiceConfig> serviceConfigInstance;

}  // namespace velmora
