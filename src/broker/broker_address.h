// The broker address of the settings ("host:port", "[v6 address]:port", or a
// host alone) as host and port.
#pragma once

#include <string>

#include "utils/error.h"

namespace velmora {

struct BrokerAddress {
  std::string host;
  int port = 0;
};

// Without a port: 8883 with TLS, 1883 without, as MQTT's registered ports.
Result<BrokerAddress> parseBrokerAddress(const std::string& text, bool tls);

}  // namespace velmora
