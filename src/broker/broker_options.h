// The options of the gateway's broker connection, built from the connection
// settings: broker address, TLS, credentials, session, keep-alive and
// re-connection.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "configs/global_config.h"

namespace velmora {

inline constexpr const char* kBrokerCaFileName = "mqtt.crt";

struct BrokerOptions {
  std::string serverUri;  // "ssl://host:port" with TLS, "mqtt://host:port" without; for messages
  std::string address;    // the "host:port" of the settings
  bool tls = false;
  // With TLS: the trusted roots. Both empty: the TLS library's defaults (the
  // system's roots). Otherwise the CA file and the system's directory of
  // roots, both read by the TLS library at every connection.
  std::string caFile;
  std::string caDirectory;

  std::string clientId;
  std::optional<std::string> userName;
  std::optional<std::string> password;  // only with a user name
  int keepAliveSeconds = 60;
  int connectTimeoutSeconds = 30;  // network connection, TLS and the broker's CONNACK
  std::chrono::seconds reconnectFirstDelay{1};
  std::chrono::seconds reconnectMaxDelay{600};
};

// The address and TLS set-up. With `mqtt_tls_enabled` the connection always
// uses TLS and checks the broker's certificate chain and host name. Its
// trusted roots are the system's roots, plus the certificates of "mqtt.crt"
// in `configDir` when the TLS library can load that file. Without such a
// file the TLS library's defaults apply (SSL_CERT_FILE and SSL_CERT_DIR or
// OpenSSL's defaults); with it, the TLS library reads "mqtt.crt" itself and
// the system's directory of roots (SSL_CERT_DIR or OpenSSL's default
// directory) at every connection. Nothing is written anywhere.
BrokerOptions configureBrokerOptions(const GlobalConfig& config, const std::string& configDir);

// Adds client identifier, credentials (the user name only when not empty, the
// password only when both are set) and the connect time-out
// `connectTimeoutSeconds`. Keep-alive (60 s) and the re-connection waits (1 s
// doubling up to 10 min) are the record's defaults; MQTT 3.1.1 (falling back
// to 3.1) and a clean session are the client's own.
void completeBrokerOptions(BrokerOptions& options, const GlobalConfig& config, int connectTimeoutSeconds);

}  // namespace velmora
