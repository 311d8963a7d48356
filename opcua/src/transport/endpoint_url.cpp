/*
 * Cuts an endpoint URL into host, port and path using views of the input, copying text only into
 * the result or an error. The scheme goes first, then the first '/' separates the authority from
 * the path, and a leading '[' decides how host and port are told apart. Both branches leave the
 * port as text, so one check at the end serves them.
 */
#include "transport/endpoint_url.h"

#include <charconv>

namespace opcua {
namespace {

constexpr std::string_view kScheme = "opc.tcp://";

Error invalid(std::string_view url, std::string_view why) {
  return Error("invalid endpoint URL \"" + std::string(url) + "\": " + std::string(why));
}

bool schemeMatches(std::string_view url) {
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

Result<EndpointUrl> parseEndpointUrl(std::string_view url) {
  if (!schemeMatches(url)) return invalid(url, "the scheme must be opc.tcp");
  std::string_view rest = url.substr(kScheme.size());
  EndpointUrl out;
  size_t slash = rest.find('/');
  // Without a '/', slash is npos and the authority is the whole rest.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash));

  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return invalid(url, "unterminated IPv6 address");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid(url, "unexpected text after the IPv6 address");
      portText = after.substr(1);
      if (portText.empty()) return invalid(url, "empty port");
    }
  } else {
    // The last colon splits host from port: "plc:4841" gives "plc" and "4841".
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return invalid(url, "empty port");
      authority = authority.substr(0, colon);
    }
    out.host = std::string(authority);
  }
  if (out.host.empty()) return invalid(url, "no host");
  // No port text leaves the default of EndpointUrl.
  if (!portText.empty()) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The end check refuses "48x", and the range check must precede the cast, which would turn
    // 65536 into 0.
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) {
      return invalid(url, "bad port \"" + std::string(portText) + "\"");
    }
    out.port = static_cast<uint16_t>(port);
  }
  return out;
}

}  // namespace opcua
