// The options of the gateway's broker connection, built from the connection
// settings: broker address, TLS, session, keep-alive and re-connection.
#pragma once

#include <mqtt/connect_options.h>

#include <memory>
#include <string>

#include "configs/global_config.h"

namespace velmora {

inline constexpr const char* kBrokerCaFileName = "mqtt.crt";

// A private file of trusted root certificates (the system's roots and those
// of "mqtt.crt"), removed when the last owner lets go. The TLS library reads
// it at every connection, so the client keeps it for its whole life.
class TrustBundle {
 public:
  explicit TrustBundle(std::string path) : path_(std::move(path)) {}
  ~TrustBundle();
  TrustBundle(const TrustBundle&) = delete;
  TrustBundle& operator=(const TrustBundle&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct BrokerOptions {
  std::string serverUri;  // "ssl://host:port" with TLS, "mqtt://host:port" without
  bool tls = false;
  mqtt::connect_options connect;
  std::shared_ptr<const TrustBundle> trustBundle;  // set when "mqtt.crt" adds roots
};

// The address and TLS set-up. With `mqtt_tls_enabled` the connection always
// uses TLS and checks the broker's certificate chain and host name; its
// trusted roots are the system's roots (SSL_CERT_FILE / SSL_CERT_DIR or the
// OpenSSL defaults) plus the certificates of "mqtt.crt" in `configDir` when
// that file holds any.
BrokerOptions configureBrokerOptions(const GlobalConfig& config, const std::string& configDir);

// Adds client identifier, credentials (the user name only when not empty, the
// password only when both are set), MQTT 3.1.1 with fall-back to 3.1, clean
// session, keep-alive 60 s, connect time-out `connectTimeoutSeconds` and
// automatic re-connection waiting 1 s doubling up to 10 min.
void completeBrokerOptions(BrokerOptions& options, const GlobalConfig& config, int connectTimeoutSeconds);

}  // namespace velmora
