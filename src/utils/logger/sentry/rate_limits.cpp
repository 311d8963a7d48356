/*
 * Remembers for each category until when sending is barred and answers whether a category is
 * barred at a given moment. An update takes the rate-limit header if it is not blank, and
 * otherwise acts only on status 429. Entries that have run out stay in the map and simply stop
 * matching. The class has no lock of its own, so concurrent calls need one outside.
 */
#include "utils/logger/sentry/rate_limits.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace velmora::logger::sentry {
namespace {

constexpr auto kDefaultDelay = std::chrono::seconds(60);

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Seconds as a non-negative decimal number ("60", "2.5").
std::optional<std::chrono::milliseconds> seconds(std::string_view text) {
  std::string s(trim(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(s.c_str(), &end);
  // The whole text must be a number. strtod also accepts "inf" and "nan", and the upper bound
  // keeps the milliseconds well inside 64 bits.
  if (end != s.c_str() + s.size() || !std::isfinite(value) || value < 0 || value > 1e9) return std::nullopt;
  // Rounded up so that a limit never ends early: 0.0005 seconds become 1 ms.
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(value * 1000)));
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Clock::time_point> httpDate(std::string_view text) {
  std::string s(trim(text));
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  // The date is in GMT; mktime would read it as local time.
  return Clock::from_time_t(timegm(&tm));
}

}  // namespace

void RateLimits::limit(const std::string& category, Clock::time_point until) {
  // A new entry starts at the clock's epoch, so a later time replaces it. Limits only grow: after
  // 60 seconds, a limit of 10 from the same moment changes nothing.
  auto& current = until_[category];
  if (until > current) current = until;
}

void RateLimits::update(long status, std::optional<std::string_view> rateLimitsHeader,
                        std::optional<std::string_view> retryAfter, Clock::time_point now) {
  if (rateLimitsHeader && !trim(*rateLimitsHeader).empty()) {
    std::string_view rest = *rateLimitsHeader;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view group = trim(rest.substr(0, comma));
      // Moves on before the group is read, so that skipping an unreadable one can't loop forever.
      // In "60:error;transaction:org, 2.5::key" the first group bars two categories for 60
      // seconds, the second everything for 2.5.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      auto colon = group.find(':');
      auto delay = seconds(group.substr(0, colon));
      if (!delay) continue;
      std::string_view categories = colon == std::string_view::npos ? std::string_view() : group.substr(colon + 1);
      categories = categories.substr(0, categories.find(':'));
      if (trim(categories).empty()) {
        limit("", now + *delay);
        continue;
      }
      while (!categories.empty()) {
        auto semi = categories.find(';');
        std::string_view category = trim(categories.substr(0, semi));
        categories = semi == std::string_view::npos ? std::string_view() : categories.substr(semi + 1);
        if (!category.empty()) limit(std::string(category), now + *delay);
      }
    }
    return;
  }
  if (status != 429) return;
  Clock::time_point until = now + kDefaultDelay;
  if (retryAfter) {
    if (auto delay = seconds(*retryAfter)) {
      until = now + *delay;
    } else if (auto date = httpDate(*retryAfter)) {
      // A date is already a point in time and is not added to `now`.
      until = *date;
    }
  }
  limit("", until);
}

bool RateLimits::limited(std::string_view category, Clock::time_point now) const {
  // The entry for all categories is asked first. The end is exclusive: at exactly `until` sending
  // is allowed again.
  for (const auto& key : {std::string(), std::string(category)}) {
    auto it = until_.find(key);
    if (it != until_.end() && now < it->second) return true;
  }
  return false;
}

}  // namespace velmora::logger::sentry
