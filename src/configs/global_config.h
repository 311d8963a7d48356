// The connection and mode settings of the gateway, loaded once at start-up.
#pragma once

#include <string>

namespace velmora {

struct GlobalConfig {
  std::string mqttBroker;                    // mqtt_broker: host:port, no scheme
  bool mqttTlsEnabled = false;               // mqtt_tls_enabled
  std::string mqttClientId;                  // mqtt_client_id
  std::string mqttUsername;                  // mqtt_username
  std::string mqttPassword;                  // mqtt_password
  std::string opcuaIpAddress = "localhost";  // opcua_ip_address
  std::string opcuaPort = "4840";            // opcua_port
  bool opcuaTlsEnabled = false;              // opcua_tls_enabled
  std::string opcuaUsername;                 // opcua_username
  std::string opcuaPassword;                 // opcua_password
  bool testMode = false;                     // test_mode
  bool debugMode = false;                    // debug_mode
  bool traceMode = false;                    // trace_mode
  std::string sentryOrganisation;            // sentry_organisation
  // metrics_listen: host:port of the metrics and health endpoint; empty: off.
  // Optional: not among the keys written into a new settings file.
  std::string metricsListen;
};

// Filled by setupProcessGlobalConfig before any other task starts; read-only afterwards.
extern GlobalConfig globalConfigInstance;

}  // namespace velmora
