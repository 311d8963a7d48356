// What Sentry told us about sending less: the X-Sentry-Rate-Limits header
// ("<seconds>:<category>;...:<scope>[:<reason>], ..."; no category means all)
// and, on status 429 without it, Retry-After (seconds or an HTTP date;
// 60 seconds when missing or unreadable).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "utils/logger/time_format.h"

namespace velmora::logger::sentry {

class RateLimits {
 public:
  void update(long status, std::optional<std::string_view> rateLimitsHeader, std::optional<std::string_view> retryAfter,
              Clock::time_point now);
  // True while events of `category` ("error" for ours) may not be sent.
  bool limited(std::string_view category, Clock::time_point now) const;

 private:
  void limit(const std::string& category, Clock::time_point until);
  std::map<std::string, Clock::time_point> until_;  // "" stands for all categories
};

}  // namespace velmora::logger::sentry
