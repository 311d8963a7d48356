/*
 * Puts the local time before each message and hands the finished line to the writer in one call.
 */
#include "utils/logger/std_log.h"

#include <string>

#include "utils/logger/time_format.h"
#include "utils/logger/writers.h"

namespace velmora::logger {

StdLogger::StdLogger(std::shared_ptr<Writer> out) : out_(std::move(out)) {}

void StdLogger::println(std::string_view message) {
  std::string line = formatStdLogTime(toLocalTime(Clock::now()));
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  (void)out_->write(line);  // nowhere left to report a failure
}

StdLogger& stdLog() {
  // Never deleted, so destructors of static objects can still log at exit.
  static StdLogger* logger = new StdLogger(stderrWriter());
  return *logger;
}

}  // namespace velmora::logger
