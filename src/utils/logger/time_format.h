// The time forms of the log: RFC 3339 and RFC 1123 with a numeric zone for
// lines, the plain logger's "2006/01/02 15:04:05", and the time in the names
// of log backups. All in local time unless said otherwise.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::logger {

using Clock = std::chrono::system_clock;

// A moment broken down in some zone.
struct CivilTime {
  int year = 1970, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekday = 4;        // 0 = Sunday
  int offsetSeconds = 0;  // east of UTC
};

CivilTime toLocalTime(Clock::time_point t);
CivilTime toUtcTime(Clock::time_point t);

// "2026-03-01T14:05:09+01:00"; "Z" for a zero offset.
std::string formatRfc3339(const CivilTime& t);
// "Sun, 01 Mar 2026 14:05:09 +0100"
std::string formatRfc1123Z(const CivilTime& t);
// "2026/03/01 14:05:09"
std::string formatStdLogTime(const CivilTime& t);
// "2026-03-01T14-05-09.123"
std::string formatBackupTime(const CivilTime& t);
// "2026-03-01T13:05:09.123Z" (UTC with milliseconds)
std::string formatUtcMillis(Clock::time_point t);

// Reads the backup-name time form as local time; nullopt unless `text` is
// exactly in that form.
std::optional<Clock::time_point> parseBackupTime(std::string_view text);

}  // namespace velmora::logger
