#include "configs/service_config.h"

namespace velmora {

std::optional<ServiceConfig> ServiceConfigInstance;

ServiceConfig DefaultConfig() {
  auto unbound = [](const char* title) { return OpcuaNode{title, "Int16", "", kPlaceholderNodeID}; };
  ServiceConfig config;
  config.PublishValueBindings = {
      {"velmora/sbkorlanstatus", 30, {unbound("Korlan1")}},
      {"velmora/sbkorlanweight", 1, {unbound("Korlan1"), unbound("Korlan2")}},
  };
  config.SubscribeStatusConfig = {
      {"sbchangestatus",
       {kPlaceholderNodeID, kPlaceholderNodeID, kPlaceholderNodeID, kPlaceholderNodeID}},
  };
  return config;
}

}  // namespace velmora
