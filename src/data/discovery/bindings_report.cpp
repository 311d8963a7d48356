/*
 * Renders the found handshake sets in two forms, as log lines and as YAML text. Both convert the
 * discovery records to configuration records first, so the binding keys and their order come from
 * the field schema instead of being spelled out here. Marker nodes appear in neither form.
 */
#include "data/discovery/bindings_report.h"

#include "configs/service_config_schema.h"
#include "utils/logger/log.h"

namespace velmora::discovery {
namespace {

// Calls `line(key, nodeID)` for each node ID of a handshake record, in the
// bindings file's key order.
template <class Record, class Line>
void forEachBinding(const Record& record, Line&& line) {
  // Each field descriptor carries a key and a member pointer, so a string field added to the
  // schema shows up in both outputs without a change here.
  configs::forEachField<Record>([&](const auto& f) { line(f.key, record.*(f.member)); });
}

}  // namespace

void printDiscoveredBindings(const DiscoveredBindings& bindings) {
  log().infof("=== Discovered Bindings ===");
  if (const auto& set = bindings.publishingStatus) {
    log().infof("\nPublishing Status (GetApiData):");
    log().infof("  Path: %s", set->path.c_str());
    forEachBinding(statusBindingsOf(*set),
                   [](const char* key, const std::string& id) { log().infof("  %s: %s", key, id.c_str()); });
  }
  if (!bindings.subscribingStatus.empty()) {
    log().infof("\nSubscribing Status (SetApiData):");
    const auto subscriptions = subscriptionsOf(bindings.subscribingStatus);
    for (size_t i = 0; i < subscriptions.size(); ++i) {
      // subscriptionsOf returns one entry per set in the same order, so i fits both lists. The
      // path is taken from the set because the conversion drops it.
      log().infof("  [%zu] Path: %s", i, bindings.subscribingStatus[i].path.c_str());
      forEachBinding(subscriptions[i].bindings,
                     [](const char* key, const std::string& id) { log().infof("      %s: %s", key, id.c_str()); });
    }
  }
  log().infof("\n=========================");
}

std::string generateYamlConfig(const DiscoveredBindings& bindings) {
  using configs::keyOf;
  std::string out;
  if (const auto& set = bindings.publishingStatus) {
    out += std::string(keyOf(&ServiceConfig::publishingStatusConfig)) + ":\n";
    // Topic and interval are fixed text of the snippet; only the node IDs below come from the
    // discovery.
    out += "  topic: \"velmora/sbkorlanstatus\"\n";
    out += "  interval_s: 30\n";
    out += "  bindings:\n";
    forEachBinding(statusBindingsOf(*set), [&](const char* key, const std::string& id) {
      out += std::string("    ") + key + ": " + id + "\n";
    });
    out += "\n";
  }
  if (!bindings.subscribingStatus.empty()) {
    out += std::string(keyOf(&ServiceConfig::subscribeStatusConfig)) + ":\n";
    for (const auto& subscription : subscriptionsOf(bindings.subscribingStatus)) {
      out += "  - topic: " + subscription.topic + "\n";
      out += "    bindings:\n";
      forEachBinding(subscription.bindings, [&](const char* key, const std::string& id) {
        out += std::string("      ") + key + ": " + id + "\n";
      });
    }
  }
  return out;
}

}  // namespace velmora::discovery
