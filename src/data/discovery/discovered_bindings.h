// What binding discovery finds below the interface folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "configs/service_config.h"

namespace velmora::discovery {

// One status handshake (the variables below a GetApiData folder).
struct PublishingStatusBindings {
  std::string requestStatusNodeId;
  std::string statusValueNodeId;
  std::string systemNodeId;
  std::string systemLengthNodeId;
  std::string path;  // path of the GetApiData node examined
};

// One command handshake (the variables below a SetApiData folder).
struct SubscribingStatusBindings {
  std::string requestStatusNodeId;
  std::string commandNodeId;
  std::string systemNodeId;
  std::string systemLengthNodeId;
  std::string path;  // path of the SetApiData node examined
};

// A marker node below the root (its browse name contains "Tavix").
struct TavixBindings {
  std::string name;
  std::string nodeId;
  std::optional<PublishingStatusBindings> publishingStatus;
  std::optional<SubscribingStatusBindings> subscribingStatus;
};

struct DiscoveredBindings {
  std::optional<PublishingStatusBindings> publishingStatus;
  std::vector<SubscribingStatusBindings> subscribingStatus;  // at most one entry
  std::vector<TavixBindings> tavixNodes;
};

// The topic of the command subscriptions that discovery writes.
inline constexpr const char* kDiscoveredCommandTopic = "sbchangestatus";

// The found sets as the bindings records they replace.
::velmora::PublishingStatusBindings statusBindingsOf(const PublishingStatusBindings& set);
std::vector<SubscribeStatusConfig> subscriptionsOf(const std::vector<SubscribingStatusBindings>& sets);

}  // namespace velmora::discovery
