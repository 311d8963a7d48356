#include "data/discovery/bindings_report.h"

#include "utils/logger/log.h"

namespace velmora::discovery {

void PrintDiscoveredBindings(const DiscoveredBindings& bindings) {
  Log().Infof("=== Discovered Bindings ===");
  if (const auto& set = bindings.PublishingStatus) {
    Log().Infof("\nPublishing Status (GetApiData):");
    Log().Infof("  Path: %s", set->Path.c_str());
    Log().Infof("  requestStatusNodeId: %s", set->RequestStatusNodeID.c_str());
    Log().Infof("  statusValueNodeId: %s", set->StatusValueNodeID.c_str());
    Log().Infof("  systemNodeId: %s", set->SystemNodeID.c_str());
    Log().Infof("  systemLengthNodeId: %s", set->SystemLengthNodeID.c_str());
  }
  if (!bindings.SubscribingStatus.empty()) {
    Log().Infof("\nSubscribing Status (SetApiData):");
    for (size_t i = 0; i < bindings.SubscribingStatus.size(); ++i) {
      const auto& set = bindings.SubscribingStatus[i];
      Log().Infof("  [%zu] Path: %s", i, set.Path.c_str());
      Log().Infof("      requestStatusNodeId: %s", set.RequestStatusNodeID.c_str());
      Log().Infof("      commandNodeId: %s", set.CommandNodeID.c_str());
      Log().Infof("      systemNodeId: %s", set.SystemNodeID.c_str());
      Log().Infof("      systemLengthNodeId: %s", set.SystemLengthNodeID.c_str());
    }
  }
  Log().Infof("\n=========================");
}

std::string GenerateYAMLConfig(const DiscoveredBindings& bindings) {
  std::string out;
  if (const auto& set = bindings.PublishingStatus) {
    out += "publishingStatus:\n";
    out += "  topic: \"velmora/sbkorlanstatus\"\n";
    out += "  interval_s: 30\n";
    out += "  bindings:\n";
    out += "    requestStatusNodeId: " + set->RequestStatusNodeID + "\n";
    out += "    statusValueNodeId: " + set->StatusValueNodeID + "\n";
    out += "    systemNodeId: " + set->SystemNodeID + "\n";
    out += "    systemLengthNodeId: " + set->SystemLengthNodeID + "\n";
    out += "\n";
  }
  if (!bindings.SubscribingStatus.empty()) {
    out += "subscribingStatus:\n";
    for (const auto& set : bindings.SubscribingStatus) {
      out += "  - topic: sbchangestatus\n";
      out += "    bindings:\n";
      out += "      requestStatusNodeId: " + set.RequestStatusNodeID + "\n";
      out += "      commandNodeId: " + set.CommandNodeID + "\n";
      out += "      systemNodeId: " + set.SystemNodeID + "\n";
      out += "      systemLengthNodeId: " + set.SystemLengthNodeID + "\n";
    }
  }
  return out;
}

}  // namespace velmora::discovery
