/*
 * Builds the text of one log line from an Entry, in a key=value or a coloured layout, and supplies
 * ready-made formatters for both. The key=value layout passes each value through layoutValue and
 * takes its time format as a function, so its two variants differ only in that function. The
 * coloured layout writes the message as it is and counts time from programStart.
 */
#include "utils/logger/formatter.h"

#include <cctype>
#include <cstdio>

#include "utils/logger/quoting.h"

namespace velmora::logger {
namespace {

int colorOf(Level level) {
  switch (level) {
    case Level::Debug:
    case Level::Trace: return 37;    // white
    case Level::Warning: return 33;  // yellow
    case Level::Error:
    case Level::Fatal:
    case Level::Panic: return 31;  // red
    case Level::Info: break;
  }
  return 36;  // cyan
}

// Counts code points, not bytes, so text beyond ASCII is padded correctly. The loop ends only if
// decodeUtf8 reports a length of at least 1 each time.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decodeUtf8(s).second);
    ++n;
  }
  return n;
}

}  // namespace

Clock::time_point programStart() {
  static const Clock::time_point start = Clock::now();
  return start;
}

// Fixes the start time when the program is loaded, not at the first line.
[[maybe_unused]] const Clock::time_point kStartAtLoad = programStart();

std::string KeyValueFormatter::format(const Entry& entry) {
  std::string line = "time=" + layoutValue(timeText_(entry.time));
  line += " level=";
  line += layoutValue(levelName(entry.level));
  if (!entry.message.empty()) line += " msg=" + layoutValue(entry.message);
  line += '\n';
  return line;
}

std::string ColoredFormatter::format(const Entry& entry) {
  std::string level(levelName(entry.level));
  for (char& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "WARNING" becomes "WARN" and "DEBUG" becomes "DEBU". No level name is shorter than four
  // letters, so resize never adds null characters.
  level.resize(4);
  std::string message = entry.message;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(entry.time - start_).count());
  char head[64];
  // The seconds are padded to four digits but not cut: 42 gives [0042], 12345 gives [12345].
  std::snprintf(head, sizeof head, "\x1b[%dm%s\x1b[0m[%04ld] ", colorOf(entry.level), level.c_str(), seconds);
  std::string line = head + message;
  // A message of 40 code points gets 4 spaces; one of 44 or more gets none and is not shortened.
  for (size_t n = codePoints(message); n < 44; ++n) line += ' ';
  line += " \n";
  return line;
}

std::shared_ptr<Formatter> fullTimestampFormatter() {
  return std::make_shared<KeyValueFormatter>([](Clock::time_point t) { return formatRfc1123Z(toLocalTime(t)); });
}

std::shared_ptr<Formatter> defaultFormatter(bool terminal) {
  if (terminal) return std::make_shared<ColoredFormatter>(programStart());
  return std::make_shared<KeyValueFormatter>([](Clock::time_point t) { return formatRfc3339(toLocalTime(t)); });
}

}  // namespace velmora::logger
