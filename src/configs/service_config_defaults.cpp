/*
 * Builds the default bindings, two publishing groups and one command subscription, with the
 * placeholder as every node ID it sets, and defines the shared optional config, which starts
 * empty.
 */
#include "configs/service_config.h"

namespace velmora {

std::optional<ServiceConfig> serviceConfigInstance;

ServiceConfig defaultConfig() {
  auto unbound = [](const char* title) { return OpcuaNode{title, "Int16", "", kPlaceholderNodeID}; };
  ServiceConfig config;
  config.publishValueBindings = {
      {"velmora/sbkorlanstatus", 30, {unbound("Korlan1")}},
      {"velmora/sbkorlanweight", 1, {unbound("Korlan1"), unbound("Korlan2")}},
  };
  config.subscribeStatusConfig = {
      {"sbchangestatus", {kPlaceholderNodeID, kPlaceholderNodeID, kPlaceholderNodeID, kPlaceholderNodeID}},
  };
  return config;
}

}  // namespace velmora
