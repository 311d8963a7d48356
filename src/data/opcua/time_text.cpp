/*
 * Turns points in time into text and checks RFC 3339 text before writing it again. OPC UA times
 * are first split into Unix seconds and leftover ticks, then into Civil fields, while a local time
 * gets its fields from the platform's zone rules. Both then meet in appendDateAndTime, which
 * writes the shared date and time part, and each caller adds its own ending: an offset, Z, or a
 * fraction with the UTC suffix. The append functions extend the caller's string, and the others
 * wrap them around a new one. No state is kept between calls.
 */
#include "data/opcua/time_text.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace velmora {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Rounds towards minus infinity, where plain C++ division rounds towards zero. For a time before
// 1970 this keeps the remainder non-negative: floorDiv(-1, 86400) is -1, so second -1 becomes day
// -1 with 86399 seconds left, which is 23:59:59 on 1969-12-31.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Calendar fields of seconds since 1970-01-01T00:00:00Z.
Civil civilFromUnixSeconds(int64_t seconds) {
  const int64_t days = floorDiv(seconds, 86400);
  const int64_t inDay = seconds - days * 86400;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return Civil{static_cast<int>(ymd.year()),           static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),       static_cast<unsigned>(inDay / 3600),
               static_cast<unsigned>(inDay / 60 % 60), static_cast<unsigned>(inDay % 60)};
}

// Writes `value` as `width` decimal digits, zero-padded, at `out`.
char* putDigits(char* out, uint64_t value, int width) {
  // Fills from the right, so a value with more than `width` digits loses its leading ones. No
  // terminator is written; the returned pointer is where the next character goes.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

void appendDateAndTime(std::string& out, const Civil& c, char separator) {
  char buffer[32];
  char* end = buffer;
  if (c.year >= 0 && c.year <= 9999) {
    end = putDigits(end, static_cast<uint64_t>(c.year), 4);
  } else {
    // Beyond four digits only for a local clock far off the calendar.
    char year[24];
    // A year of this kind goes straight into `out`, and `buffer` then begins with the dash after
    // it. The order of the two appends therefore matters.
    const int length = std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
    out.append(year, static_cast<size_t>(length));
  }
  *end++ = '-';
  end = putDigits(end, c.month, 2);
  *end++ = '-';
  end = putDigits(end, c.day, 2);
  *end++ = separator;
  end = putDigits(end, c.hour, 2);
  *end++ = ':';
  end = putDigits(end, c.minute, 2);
  *end++ = ':';
  end = putDigits(end, c.second, 2);
  out.append(buffer, static_cast<size_t>(end - buffer));
}

std::string dateAndTime(const Civil& c, char separator) {
  std::string text;
  appendDateAndTime(text, c, separator);
  return text;
}

void appendOffset(std::string& out, long offsetSeconds) {
  if (offsetSeconds == 0) {
    out.push_back('Z');
    return;
  }
  // Seconds of the offset are dropped, as the form has no room for them: -12600 gives 210 minutes
  // and the text "-03:30". The sign is taken from the original value because the magnitude has
  // lost it.
  const long magnitude = std::labs(offsetSeconds) / 60;
  char buffer[8];
  buffer[0] = offsetSeconds < 0 ? '-' : '+';
  putDigits(buffer + 1, static_cast<uint64_t>(magnitude / 60 % 100), 2);
  buffer[3] = ':';
  putDigits(buffer + 4, static_cast<uint64_t>(magnitude % 60), 2);
  out.append(buffer, 6);
}

std::string offsetText(long offsetSeconds) {
  std::string text;
  appendOffset(text, offsetSeconds);
  return text;
}

// Whole seconds since the Unix epoch and the 100-ns ticks within the second,
// of the time clamped to the range of DateTime (1601 to 9999).
std::pair<int64_t, int64_t> splitTicks(const opcua::DateTime& time) {
  const int64_t sinceUnix = time.clampedTicks() - opcua::DateTime::kUnixEpochTicks;
  const int64_t seconds = floorDiv(sinceUnix, kTicksPerSecond);
  // Because the seconds were floored, the tick remainder lies between 0 and 9,999,999, even for
  // times before 1970.
  return {seconds, sinceUnix - seconds * kTicksPerSecond};
}

bool isLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table without a check.
unsigned daysIn(unsigned month, int64_t year) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// The decimal number of text[from, from + width) if it lies in [low, high].
bool number(std::string_view text, size_t from, size_t width, unsigned low, unsigned high, unsigned& out) {
  // The caller must make sure that the text reaches from + width. `out` is also set when the
  // number is out of range, so it counts only after a true result.
  unsigned value = 0;
  for (size_t i = from; i < from + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  out = value;
  return value >= low && value <= high;
}

}  // namespace

void appendLocalRfc3339(std::string& out, std::chrono::system_clock::time_point time) {
  // Flooring first makes a time before the epoch with a fraction fall to the earlier second, the
  // same rule as for OPC UA times.
  const time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  struct tm local {};
  localtime_r(&seconds, &local);
  const Civil civil{local.tm_year + 1900LL,
                    static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday),
                    static_cast<unsigned>(local.tm_hour),
                    static_cast<unsigned>(local.tm_min),
                    static_cast<unsigned>(local.tm_sec)};
  appendDateAndTime(out, civil, 'T');
  appendOffset(out, local.tm_gmtoff);
}

std::string localRfc3339(std::chrono::system_clock::time_point time) {
  std::string text;
  appendLocalRfc3339(text, time);
  return text;
}

void appendUtcRfc3339(std::string& out, const opcua::DateTime& time) {
  appendDateAndTime(out, civilFromUnixSeconds(splitTicks(time).first), 'T');
  out.push_back('Z');
}

std::string utcRfc3339(const opcua::DateTime& time) {
  std::string text;
  appendUtcRfc3339(text, time);
  return text;
}

std::string dateTimeText(const opcua::DateTime& time) {
  const auto [seconds, ticks] = splitTicks(time);
  std::string text = dateAndTime(civilFromUnixSeconds(seconds), ' ');
  if (ticks != 0) {
    char fraction[16];
    // One tick is 100 ns, so the product is in nanoseconds: 2,500,000 ticks give ".250000000", and
    // trimming leaves ".25". The trimming stops before the point because a non-zero tick count
    // leaves a non-zero digit.
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(ticks * 100));
    std::string digits = fraction;
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  return text + " +0000 UTC";
}

std::optional<std::string> reformatRfc3339(std::string_view text) {
  // 2006-01-02T15:04:05
  if (text.size() < 19) return std::nullopt;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The day is checked last because its upper limit comes from the month and year parsed before
  // it; the month check also keeps the table index in daysIn within bounds. 2023-02-29 fails here,
  // and so does a second of 60.
  if (!number(text, 0, 4, 0, 9999, year) || !number(text, 5, 2, 1, 12, month) || !number(text, 11, 2, 0, 23, hour) ||
      !number(text, 14, 2, 0, 59, minute) || !number(text, 17, 2, 0, 59, second) ||
      !number(text, 8, 2, 1, daysIn(month, year), day)) {
    return std::nullopt;
  }
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  // A point needs at least one digit after it. Otherwise it stays in `rest` and the zone check
  // below refuses the text.
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
    size_t n = 2;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    rest = rest.substr(n);
  }
  long offset = 0;
  if (rest != "Z") {
    unsigned offsetHours = 0, offsetMinutes = 0;
    // The length test comes first so that the indexing and number() stay inside `rest`.
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':' ||
        !number(rest, 1, 2, 0, 23, offsetHours) || !number(rest, 4, 2, 0, 59, offsetMinutes)) {
      return std::nullopt;
    }
    // "-05:30" gives -19800. The offset is used just to write the zone again; the clock fields are
    // not shifted by it. "+00:00" and "-00:00" both come out as "Z".
    offset = (offsetHours * 60L + offsetMinutes) * 60L * (rest[0] == '-' ? -1 : 1);
  }
  const Civil civil{year, month, day, hour, minute, second};
  return dateAndTime(civil, 'T') + offsetText(offset);
}

}  // namespace velmora
