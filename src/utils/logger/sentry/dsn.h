// The address of a Sentry project, as given in SENTRY_DSN:
// {scheme}://{public key}[:{secret key}]@{host}[:{port}]/[{path}/]{project id}
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace velmora::logger::sentry {

struct Dsn {
  std::string scheme;  // "http" or "https"
  std::string publicKey;
  std::string secretKey;  // usually empty
  std::string host;       // as written, brackets of an IPv6 address included
  std::string port;       // empty when not given
  std::string path;       // before the project id, without the trailing "/"
  std::string projectId;

  // {scheme}://{host}[:{port}]{path}/api/{project id}/envelope/
  std::string envelopeUrl() const;
  // The X-Sentry-Auth header value for `client` ("name/version").
  std::string authHeader(std::string_view client) const;
};

// Errors name the fault but never repeat the DSN, which holds the keys.
Result<Dsn> parseDsn(std::string_view text);

}  // namespace velmora::logger::sentry
