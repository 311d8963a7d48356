/*
 * Splits the broker setting into host and port, treating a leading bracket as an IPv6 address, and
 * reports the first problem found with the whole text quoted.
 */
#include "broker/broker_address.h"

#include <charconv>

namespace velmora {

Result<BrokerAddress> parseBrokerAddress(const std::string& text, bool tls) {
  const auto invalid = [&](const char* why) { return Error("invalid MQTT broker address \"" + text + "\": " + why); };
  if (text.empty()) return invalid("empty");
  BrokerAddress address;
  std::string port;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return invalid("no closing ]");
    address.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return invalid("text after ]");
      port = rest.substr(1);
      if (port.empty()) return invalid("empty port");
    }
  } else {
    const auto colon = text.rfind(':');
    // Two colons without brackets are refused, because in "::1:1883" the port could not be told
    // from the address.
    if (colon != std::string::npos && text.find(':') != colon) return invalid("an IPv6 address needs [ ]");
    // Without a colon the position is npos, and substr then takes the whole text as host.
    address.host = text.substr(0, colon);
    if (colon != std::string::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) return invalid("empty port");
    }
  }
  if (address.host.empty()) return invalid("no host");
  if (port.empty()) {
    address.port = tls ? 8883 : 1883;
    return address;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The `end` check refuses trailing text such as "1883x", which from_chars would read as 1883;
  // `ec` catches numbers too large for int.
  if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
    return invalid("the port is no number from 1 to 65535");
  }
  address.port = value;
  return address;
}

}  // namespace velmora
