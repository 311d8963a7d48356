/*
 * Takes a DSN apart from left to right and builds the envelope URL and the authentication header
 * from the pieces. The query and fragment go first, then the first "/" parts the authority from
 * the path, the last "@" parts the keys from the host, and the last path segment becomes the
 * project id. Each part is copied, so the result does not depend on the parsed text staying alive.
 */
#include "utils/logger/sentry/dsn.h"

#include <cctype>

namespace velmora::logger::sentry {
namespace {

velmora::Error dsnError(const std::string& what) { return velmora::Error("invalid DSN: " + what); }

// An empty text is refused too, which is how a port given as a bare ":" fails.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Result<Dsn> parseDsn(std::string_view text) {
  Dsn dsn;
  auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return dsnError("missing scheme");
  dsn.scheme = std::string(text.substr(0, schemeEnd));
  for (char& c : dsn.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (dsn.scheme != "http" && dsn.scheme != "https") return dsnError("scheme must be http or https");
  std::string_view rest = text.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));

  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return dsnError("missing public key");
  std::string_view userInfo = authority.substr(0, at);
  std::string_view hostPort = authority.substr(at + 1);
  auto colon = userInfo.find(':');
  dsn.publicKey = std::string(userInfo.substr(0, colon));
  if (colon != std::string_view::npos) dsn.secretKey = std::string(userInfo.substr(colon + 1));
  if (dsn.publicKey.empty()) return dsnError("missing public key");

  // An IPv6 address has colons of its own, so a port is looked for only after the bracket:
  // "[::1]:9000" gives the host "[::1]" and the port "9000".
  if (hostPort.starts_with('[')) {
    auto close = hostPort.find(']');
    if (close == std::string_view::npos) return dsnError("unclosed IPv6 address");
    dsn.host = std::string(hostPort.substr(0, close + 1));
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return dsnError("invalid host");
      dsn.port = std::string(after.substr(1));
    }
  } else {
    auto portColon = hostPort.rfind(':');
    dsn.host = std::string(hostPort.substr(0, portColon));
    if (portColon != std::string_view::npos) dsn.port = std::string(hostPort.substr(portColon + 1));
  }
  if (dsn.host.empty() || dsn.host == "[]") return dsnError("missing host");
  // A DSN without a port skips the check, but "host:" must not pass as one, hence the look at the
  // trailing colon.
  if (!dsn.port.empty() || hostPort.ends_with(':')) {
    // The order matters: std::stoi throws on text without digits and on overflow, so it runs only
    // on one to five digits. "99999" gets that far and fails the range.
    if (!allDigits(dsn.port) || dsn.port.size() > 5 || std::stoi(dsn.port) > 65535 || std::stoi(dsn.port) == 0) {
      return dsnError("invalid port");
    }
  }

  while (path.ends_with('/')) path.remove_suffix(1);
  // With trailing slashes gone, "/sentry/42" gives the path "/sentry" and the project "42", while
  // "/42" leaves the path empty.
  auto last = path.rfind('/');
  if (last == std::string_view::npos || last + 1 >= path.size()) return dsnError("missing project id");
  dsn.projectId = std::string(path.substr(last + 1));
  dsn.path = std::string(path.substr(0, last));
  return dsn;
}

std::string Dsn::envelopeUrl() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url += ":" + port;
  return url + path + "/api/" + projectId + "/envelope/";
}

std::string Dsn::authHeader(std::string_view client) const {
  std::string header = "Sentry sentry_version=7, sentry_client=" + std::string(client) + ", sentry_key=" + publicKey;
  if (!secretKey.empty()) header += ", sentry_secret=" + secretKey;
  return header;
}

}  // namespace velmora::logger::sentry
