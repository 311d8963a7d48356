// The shared leveled logger `log()`. Every subsystem but the configuration
// loader logs through it; setupProcessLogger (logger_setup.h) gives it its sinks,
// layout and level.
//
// One entry: the hooks for its level run first, outside the logger's lock;
// then the line is formatted and written under the lock, so lines of several
// threads never interleave. A fresh Logger writes the default layout
// (formatter.h) to standard error at info level.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace velmora::logger {

// A message longer than this is cut (utils/clip_text.h) before hooks and
// sinks see it: the last guard against a text from outside that reached a
// log line uncut. Such texts are cut to 1 KiB where they enter a message.
inline constexpr size_t kMaxMessageBytes = 64 * 1024;

// From most to least severe.
enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

// "panic", "fatal", "error", "warning", "info", "debug", "trace"
std::string_view levelName(Level level);

// One log entry as hooks and formatters see it.
struct Entry {
  Level level = Level::Info;
  std::chrono::system_clock::time_point time;
  std::string message;
};

// Where formatted lines go (standard error, the rotating file, ...).
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or returns an error.
  virtual velmora::Error write(std::string_view data) = 0;
};

// Turns an entry into one line, line feed included.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string format(const Entry& entry) = 0;
};

// Runs for every written entry of the levels it handles, before the line is
// written. An error is reported on standard error; the line is still written.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual bool handles(Level level) const = 0;
  virtual velmora::Error fire(const Entry& entry) = 0;
};

class Logger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // printf-style entries. Fatalf writes the line and ends the process with
  // status 1; Panicf writes it and ends the process with status 2.
  void tracef(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void debugf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void infof(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void warnf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void errorf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void fatalf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void panicf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void logf(Level level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void vlogf(Level level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  // An entry whose message is already formatted. Fatal and Panic end the
  // process. Messages longer than kMaxMessageBytes are cut.
  void log(Level level, std::string message);

  bool enabled(Level level) const;
  // Stored atomically; safe while other threads log.
  void setLevel(Level level);
  Level level() const;

  // Replace the sink and the layout. Take effect from the next line.
  void setOutput(std::shared_ptr<Writer> out);
  void setFormatter(std::shared_ptr<Formatter> formatter);
  // Where "Failed to write to log" and "Failed to fire hook" go (standard
  // error unless replaced).
  void setErrorOutput(std::shared_ptr<Writer> out);

  // Hooks run in the order they were added. addHook returns an id for removeHook.
  int addHook(std::shared_ptr<Hook> hook);
  void removeHook(int id);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::logger

namespace velmora {
// The shared logger.
logger::Logger& log();
}  // namespace velmora
