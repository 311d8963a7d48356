#include "data/discovery/discovered_bindings.h"

namespace velmora::discovery {

::velmora::PublishingStatusBindings statusBindingsOf(const PublishingStatusBindings& set) {
  return {set.RequestStatusNodeID, set.StatusValueNodeID, set.SystemNodeID, set.SystemLengthNodeID};
}

std::vector<SubscribeStatusConfig> subscriptionsOf(const std::vector<SubscribingStatusBindings>& sets) {
  std::vector<SubscribeStatusConfig> out;
  for (const auto& set : sets) {
    out.push_back({kDiscoveredCommandTopic,
                   Binding{set.RequestStatusNodeID, set.CommandNodeID, set.SystemNodeID, set.SystemLengthNodeID}});
  }
  return out;
}

}  // namespace velmora::discovery
