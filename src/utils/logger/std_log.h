// The plain standard logger: "2026/03/01 14:05:09 message" lines on standard
// error, local time, for the few set-up messages that are not entries of a
// leveled logger.
#pragma once

#include <memory>
#include <string_view>

#include "utils/logger/log.h"

namespace velmora::logger {

class StdLogger {
 public:
  explicit StdLogger(std::shared_ptr<Writer> out);
  // Writes the line, adding a line feed unless the message ends with one.
  void println(std::string_view message);

 private:
  std::shared_ptr<Writer> out_;
};

// The process's plain logger, on standard error.
StdLogger& stdLog();

}  // namespace velmora::logger
