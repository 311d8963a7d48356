// The connection and mode settings of the gateway, loaded once at start-up.
#pragma once

#include <string>

namespace velmora {

struct GlobalConfig {
  std::string MqttBroker;           // mqtt_broker: host:port, no scheme
  bool MqttTlsEnabled = false;      // mqtt_tls_enabled
  std::string MqttClientID;         // mqtt_client_id
  std::string MqttUsername;         // mqtt_username
  std::string MqttPassword;         // mqtt_password
  std::string OpcuaIpAddress = "localhost";  // opcua_ip_address
  std::string OpcuaPort = "4840";   // opcua_port
  bool OpcuaTlsEnabled = false;     // opcua_tls_enabled
  std::string OpcuaUsername;        // opcua_username
  std::string OpcuaPassword;        // opcua_password
  bool TestMode = false;            // test_mode
  bool DebugMode = false;           // debug_mode
  bool TraceMode = false;           // trace_mode
  std::string SentryOrganisation;   // sentry_organisation
  // metrics_listen: host:port of the metrics and health endpoint; empty: off.
  // Optional: not among the keys written into a new settings file.
  std::string MetricsListen;
};

// Filled by SetupGlobalConfig before any other task starts; read-only afterwards.
extern GlobalConfig GlobalConfigInstance;

}  // namespace velmora
