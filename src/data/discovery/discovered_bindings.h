// What binding discovery finds below the interface folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "configs/service_config.h"

namespace velmora::discovery {

// One status handshake (the variables below a GetApiData folder).
struct PublishingStatusBindings {
  std::string RequestStatusNodeID;
  std::string StatusValueNodeID;
  std::string SystemNodeID;
  std::string SystemLengthNodeID;
  std::string Path;  // path of the GetApiData node examined
};

// One command handshake (the variables below a SetApiData folder).
struct SubscribingStatusBindings {
  std::string RequestStatusNodeID;
  std::string CommandNodeID;
  std::string SystemNodeID;
  std::string SystemLengthNodeID;
  std::string Path;  // path of the SetApiData node examined
};

// A marker node below the root (its browse name contains "Tavix").
struct TavixBindings {
  std::string Name;
  std::string NodeID;
  std::optional<PublishingStatusBindings> PublishingStatus;
  std::optional<SubscribingStatusBindings> SubscribingStatus;
};

struct DiscoveredBindings {
  std::optional<PublishingStatusBindings> PublishingStatus;
  std::vector<SubscribingStatusBindings> SubscribingStatus;  // at most one entry
  std::vector<TavixBindings> TavixNodes;
};

// The topic of the command subscriptions that discovery writes.
inline constexpr const char* kDiscoveredCommandTopic = "sbchangestatus";

// The found sets as the bindings records they replace.
::velmora::PublishingStatusBindings statusBindingsOf(const PublishingStatusBindings& set);
std::vector<SubscribeStatusConfig> subscriptionsOf(const std::vector<SubscribingStatusBindings>& sets);

}  // namespace velmora::discovery
