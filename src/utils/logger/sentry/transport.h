// The HTTP POST the error-report client needs, behind an interface so the
// client's queueing and rate limiting can be driven without a network.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/error.h"

namespace velmora::logger::sentry {

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // `headers` as "Name: value" lines.
  virtual Result<HttpResponse> post(const std::string& url, const std::vector<std::string>& headers,
                                    const std::string& body, std::chrono::seconds timeout) = 0;
};

// libcurl. Loopback addresses never go through a proxy.
std::shared_ptr<HttpTransport> curlTransport();

}  // namespace velmora::logger::sentry
