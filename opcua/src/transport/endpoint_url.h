// "opc.tcp://host[:port][/path]" endpoint URLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "opcua/error.h"

namespace opcua {

struct EndpointUrl {
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 4840;
  std::string path;  // "" or "/..."
};

Result<EndpointUrl> parseEndpointUrl(std::string_view url);

}  // namespace opcua
