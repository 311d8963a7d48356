// The line layouts of the logger.
//
// Key=value: time=<timestamp> level=<level> msg=<message>, each value written
// as quoting.h says, "msg" left out for an empty message. The shared logger
// uses it after set-up with the RFC 1123 timestamp; the default layout uses it
// with RFC 3339 when standard error is not a terminal.
//
// Coloured (the default layout on a terminal): the upper-case level cut to
// four letters in colour, the seconds since the program started as [0042],
// the message (one trailing line feed removed) padded to 44 characters.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "utils/logger/log.h"
#include "utils/logger/time_format.h"

namespace velmora::logger {

class KeyValueFormatter : public Formatter {
 public:
  using TimeText = std::function<std::string(Clock::time_point)>;
  explicit KeyValueFormatter(TimeText timeText) : timeText_(std::move(timeText)) {}
  std::string format(const Entry& entry) override;

 private:
  TimeText timeText_;
};

class ColoredFormatter : public Formatter {
 public:
  explicit ColoredFormatter(Clock::time_point start) : start_(start) {}
  std::string format(const Entry& entry) override;

 private:
  Clock::time_point start_;
};

// Key=value with the local time as "Sun, 01 Mar 2026 14:05:09 +0100".
std::shared_ptr<Formatter> fullTimestampFormatter();
// Coloured when `terminal`, else key=value with the local RFC 3339 time.
std::shared_ptr<Formatter> defaultFormatter(bool terminal);
// The moment the program started (when this library was loaded).
Clock::time_point programStart();

}  // namespace velmora::logger
