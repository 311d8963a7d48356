/*
 * Writes a count of 100 ns ticks since 1601 as UTC date and time text, splitting it into days,
 * seconds of the day and a fraction.
 */
#include "utils/json/json_datetime.h"

#include <chrono>
#include <cstdio>

namespace velmora {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

constexpr std::chrono::sys_days kOpcuaEpoch =
    std::chrono::year_month_day{std::chrono::year{1601}, std::chrono::January, std::chrono::day{1}};
constexpr std::chrono::sys_days kLastDay =
    std::chrono::year_month_day{std::chrono::year{9999}, std::chrono::December, std::chrono::day{31}};
// Stops the build should the stack's limit change, as the year is laid out for four digits.
static_assert(opcua::DateTime::kMaxTicks ==
                  ((kLastDay - kOpcuaEpoch).count() * kSecondsPerDay + kSecondsPerDay - 1) * kTicksPerSecond,
              "the latest DateTime is 9999-12-31T23:59:59Z");

}  // namespace

void appendUtcDateTime(std::string& out, const opcua::DateTime& value) {
  const int64_t ticks = value.clampedTicks();

  const int64_t seconds = ticks / kTicksPerSecond;
  int64_t fraction = ticks % kTicksPerSecond;  // in 100 ns
  const int64_t secondOfDay = seconds % kSecondsPerDay;
  // For 864015000000 ticks, seconds is 86401: one day and one second, so 1601-01-02T00:00:01, with
  // 5000000 ticks left as ".5".
  const std::chrono::year_month_day date{kOpcuaEpoch + std::chrono::days{seconds / kSecondsPerDay}};

  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                             static_cast<int>(secondOfDay % 60));
  out.append(text, static_cast<size_t>(length));
  if (fraction != 0) {
    int digits = 7;
    // Drops trailing zeros while digits keeps the width, so leading zeros survive: 500000 becomes
    // 5 with 2 digits, printed ".05". A fraction of 0 would loop forever, hence the test above.
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    length = std::snprintf(text, sizeof text, ".%0*lld", digits, static_cast<long long>(fraction));
    out.append(text, static_cast<size_t>(length));
  }
  out.push_back('Z');
}

}  // namespace velmora
