/*
 * Splits a listen setting into host and port and accepts only literal addresses, apart from
 * localhost; no name is looked up. The port is checked first, so a value wrong in both parts
 * reports the port.
 */
#include "metrics/listen_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace velmora::metrics {
namespace {

constexpr const char* kExpected =
    "expected host:port with an IPv4 address, localhost or [IPv6 address] and a port from 1 to 65535";

bool isIpv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isIpv6(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

Result<ListenAddress> parseListenAddress(const std::string& value) {
  // The last colon, since an IPv6 host has its own: "[::1]:9464" gives "[::1]" and "9464".
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos) return Error("no port: " + std::string(kExpected));
  const std::string host = value.substr(0, colon);
  const std::string port = value.substr(colon + 1);

  ListenAddress address;
  const char* end = port.data() + port.size();
  auto [at, ec] = std::from_chars(port.data(), end, address.port);
  // Stopping before the end rejects "94x"; a number too large for int fails through ec.
  if (port.empty() || ec != std::errc() || at != end || address.port < 1 || address.port > 65535) {
    return Error("port \"" + port + "\" is not a number from 1 to 65535");
  }

  if (host == "localhost") {
    address.host = "127.0.0.1";
  } else if (host.size() > 2 && host.front() == '[' && host.back() == ']' && isIpv6(host.substr(1, host.size() - 2))) {
    // The brackets are stripped only for the check and stay in the stored host.
    address.host = host;
  } else if (isIpv4(host)) {
    address.host = host;
  } else {
    return Error("host \"" + host + "\" is not an IPv4 address, localhost or a bracketed IPv6 address");
  }
  return address;
}

}  // namespace velmora::metrics
