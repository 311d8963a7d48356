/*
 * Converts discovery records into configuration records, leaving out the path; fields are filled
 * by position, so their order here must match the configuration structs.
 */
#include "data/discovery/discovered_bindings.h"

namespace velmora::discovery {

::velmora::PublishingStatusBindings statusBindingsOf(const PublishingStatusBindings& set) {
  return {set.requestStatusNodeId, set.statusValueNodeId, set.systemNodeId, set.systemLengthNodeId};
}

std::vector<SubscribeStatusConfig> subscriptionsOf(const std::vector<SubscribingStatusBindings>& sets) {
  std::vector<SubscribeStatusConfig> out;
  for (const auto& set : sets) {
    // Every set gets the same topic.
    out.push_back({kDiscoveredCommandTopic,
                   Binding{set.requestStatusNodeId, set.commandNodeId, set.systemNodeId, set.systemLengthNodeId}});
  }
  return out;
}

}  // namespace velmora::discovery
