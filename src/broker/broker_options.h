// The options of the gateway's broker connection, built from the connection
// settings: broker address, TLS, session, keep-alive and re-connection.
#pragma once

#include <mqtt/connect_options.h>

#include <memory>
#include <string>

#include "configs/global_config.h"

namespace velmora {

inline constexpr const char* kBrokerCaFileName = "mqtt.crt";

struct BrokerOptions {
  std::string serverUri;  // "ssl://host:port" with TLS, "mqtt://host:port" without
  bool tls = false;
  mqtt::connect_options connect;
  // With TLS: the TLS settings as made, which `connect` holds copies of.
  // Paho C++ 1.2 copies TLS settings without the text of the CA directory
  // (ca_path), keeping a pointer to this first object's text, so whoever
  // connects with `connect` keeps this object alive while it may connect.
  std::shared_ptr<const mqtt::ssl_options> tlsSettings;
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
// password only when both are set), MQTT 3.1.1 with fall-back to 3.1, clean
// session, keep-alive 60 s, connect time-out `connectTimeoutSeconds` and
// automatic re-connection waiting 1 s doubling up to 10 min.
void completeBrokerOptions(BrokerOptions& options, const GlobalConfig& config, int connectTimeoutSeconds);

}  // namespace velmora
