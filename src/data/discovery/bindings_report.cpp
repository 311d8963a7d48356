#include "data/discovery/bindings_report.h"

#include "configs/service_config_schema.h"
#include "utils/logger/log.h"

namespace velmora::discovery {
namespace {

// Calls `line(key, nodeID)` for each node ID of a handshake record, in the
// bindings file's key order.
template <class Record, class Line>
void forEachBinding(const Record& record, Line&& line) {
  configs::forEachField<Record>([&](const auto& f) { line(f.key, record.*(f.member)); });
}

}  // namespace

void PrintDiscoveredBindings(const DiscoveredBindings& bindings) {
  Log().Infof("=== Discovered Bindings ===");
  if (const auto& set = bindings.PublishingStatus) {
    Log().Infof("\nPublishing Status (GetApiData):");
    Log().Infof("  Path: %s", set->Path.c_str());
    forEachBinding(statusBindingsOf(*set), [](const char* key, const std::string& id) {
      Log().Infof("  %s: %s", key, id.c_str());
    });
  }
  if (!bindings.SubscribingStatus.empty()) {
    Log().Infof("\nSubscribing Status (SetApiData):");
    const auto subscriptions = subscriptionsOf(bindings.SubscribingStatus);
    for (size_t i = 0; i < subscriptions.size(); ++i) {
      Log().Infof("  [%zu] Path: %s", i, bindings.SubscribingStatus[i].Path.c_str());
      forEachBinding(subscriptions[i].Bindings, [](const char* key, const std::string& id) {
        Log().Infof("      %s: %s", key, id.c_str());
      });
    }
  }
  Log().Infof("\n=========================");
}

std::string GenerateYAMLConfig(const DiscoveredBindings& bindings) {
  using configs::keyOf;
  std::string out;
  if (const auto& set = bindings.PublishingStatus) {
    out += std::string(keyOf(&ServiceConfig::PublishingStatusConfig)) + ":\n";
    out += "  topic: \"velmora/sbkorlanstatus\"\n";
    out += "  interval_s: 30\n";
    out += "  bindings:\n";
    forEachBinding(statusBindingsOf(*set), [&](const char* key, const std::string& id) {
      out += std::string("    ") + key + ": " + id + "\n";
    });
    out += "\n";
  }
  if (!bindings.SubscribingStatus.empty()) {
    out += std::string(keyOf(&ServiceConfig::SubscribeStatusConfig)) + ":\n";
    for (const auto& subscription : subscriptionsOf(bindings.SubscribingStatus)) {
      out += "  - topic: " + subscription.Topic + "\n";
      out += "    bindings:\n";
      forEachBinding(subscription.Bindings, [&](const char* key, const std::string& id) {
        out += std::string("      ") + key + ": " + id + "\n";
      });
    }
  }
  return out;
}

}  // namespace velmora::discovery
