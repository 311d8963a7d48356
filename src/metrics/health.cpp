/*
 * Maps the two connection flags to a status and JSON body; with both down, the reasons are joined
 * by "; ", OPC UA first.
 */
#include "metrics/health.h"

namespace velmora::metrics {

HealthAnswer health(bool opcuaConnected, bool mqttConnected) {
  if (opcuaConnected && mqttConnected) return {200, R"({"status":"ok"})"};
  std::string reason;
  if (!opcuaConnected) reason = "OPC UA session not connected";
  if (!mqttConnected) reason += std::string(reason.empty() ? "" : "; ") + "MQTT broker not connected";
  return {503, R"({"status":"unavailable","reason":")" + reason + R"("})"};
}

}  // namespace velmora::metrics
