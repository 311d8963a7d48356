// The metrics_listen setting: "host:port", where host is an IPv4 address,
// "localhost" or a bracketed IPv6 address, and port is 1 to 65535.
#pragma once

#include <string>

#include "utils/error.h"

namespace velmora::metrics {

struct ListenAddress {
  std::string host;  // as the listener takes it: "127.0.0.1", "[::1]"
  int port = 0;

  // "127.0.0.1:9464", "[::1]:9464"
  std::string text() const { return host + ":" + std::to_string(port); }
};

// The address, or an error saying what is wrong with `value`. "localhost"
// becomes 127.0.0.1: only that address is bound.
Result<ListenAddress> parseListenAddress(const std::string& value);

}  // namespace velmora::metrics
