/*
 * Converts time points to calendar fields in local time or UTC, prints those fields in several
 * layouts, and reads the backup layout back. The formatters print the fields as they stand without
 * converting between zones; only formatUtcMillis() starts from a time point and converts by
 * itself. The conversions use the reentrant C calls, which fill a caller's struct instead of a
 * shared buffer.
 */
#include "utils/logger/time_format.h"

#include <cstdio>
#include <ctime>

namespace velmora::logger {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

CivilTime fromTm(const std::tm& tm, int millisecond, long offset) {
  CivilTime c;
  // std::tm counts years from 1900 and months from 0.
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.millisecond = millisecond;
  c.weekday = tm.tm_wday;
  c.offsetSeconds = static_cast<int>(offset);
  return c;
}

// Splits a time point into whole seconds (rounded down) and milliseconds.
std::pair<std::time_t, int> split(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  auto secs = ms / 1000;
  auto rest = ms % 1000;
  // Division rounds toward zero, so times before 1970 need a correction: -1 ms gives 0 seconds and
  // -1, which becomes -1 second and 999 ms.
  if (rest < 0) {
    rest += 1000;
    secs -= 1;
  }
  return {static_cast<std::time_t>(secs), static_cast<int>(rest)};
}

std::string offsetText(int offsetSeconds, bool colon) {
  char sign = offsetSeconds < 0 ? '-' : '+';
  // The sign is taken off first, or both fields would print a minus. An offset of -12600 seconds
  // is 210 minutes and gives "-03:30"; seconds beyond a full minute are dropped.
  int minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, colon ? "%c%02d:%02d" : "%c%02d%02d", sign, minutes / 60, minutes % 60);
  return buf;
}

// Reads exactly `n` digits and checks the end of the text itself. On failure `out` may hold a
// partial number.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

CivilTime toLocalTime(Clock::time_point t) {
  auto [secs, ms] = split(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_gmtoff is the offset east of UTC in seconds, with daylight saving time included.
  return fromTm(tm, ms, tm.tm_gmtoff);
}

CivilTime toUtcTime(Clock::time_point t) {
  auto [secs, ms] = split(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fromTm(tm, ms, 0);
}

std::string formatRfc3339(const CivilTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  // "Z" stands for any offset of zero, also for a local time that happens to match UTC.
  return std::string(buf) + (t.offsetSeconds == 0 ? "Z" : offsetText(t.offsetSeconds, true));
}

std::string formatRfc1123Z(const CivilTime& t) {
  char buf[64];
  // The remainders keep both table indexes in range for values that are not negative; March gives
  // (3 + 11) % 12 = 2, "Mar".
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d ", kWeekdays[t.weekday % 7], t.day,
                kMonths[(t.month + 11) % 12], t.year, t.hour, t.minute, t.second);
  return std::string(buf) + offsetText(t.offsetSeconds, false);
}

std::string formatStdLogTime(const CivilTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

std::string formatBackupTime(const CivilTime& t) {
  char buf[48];
  // A four-digit year makes this 23 characters, the length parseBackupTime() insists on. No zone
  // is written, so only a local time reads back as the same moment.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return buf;
}

std::string formatUtcMillis(Clock::time_point t) {
  CivilTime c = toUtcTime(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", c.year, c.month, c.day, c.hour, c.minute,
                c.second, c.millisecond);
  return buf;
}

std::optional<Clock::time_point> parseBackupTime(std::string_view text) {
  // 2026-03-01T14-05-09.123
  if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != '-' || text[16] != '-' ||
      text[19] != '.') {
    return std::nullopt;
  }
  int year, month, day, hour, minute, second, ms;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second) ||
      !digits(text, 20, 3, ms)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds; mktime carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime find out whether daylight saving time applied on that date; a fixed 0 would shift
  // summer times by an hour.
  tm.tm_isdst = -1;
  std::time_t secs = std::mktime(&tm);
  // -1 is mktime's error value but also the real second before the epoch, which falls in 1969 or
  // 1970 depending on the zone, so in those years it is accepted.
  if (secs == static_cast<std::time_t>(-1) && !(year == 1969 || year == 1970)) return std::nullopt;
  return Clock::from_time_t(secs) + std::chrono::milliseconds(ms);
}

}  // namespace velmora::logger
