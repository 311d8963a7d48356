// The shared leveled logger `Log()`. Every subsystem but the configuration
// loader logs through it; SetupLogger (logger_setup.h) gives it its sinks,
// layout and level.
#pragma once

#include <cstdarg>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::logger {

// From most to least severe.
enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

// "panic", "fatal", "error", "warning", "info", "debug", "trace"
std::string_view levelName(Level level);

class Logger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // printf-style entries. Fatalf writes the line and ends the process with
  // status 1; Panicf writes it and ends the process with status 2.
  void Tracef(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Debugf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Infof(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Warnf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Errorf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void Fatalf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void Panicf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void logf(Level level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void vlogf(Level level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  // An entry whose message is already formatted. Fatal and Panic end the process.
  void log(Level level, std::string message);

  bool enabled(Level level) const;
  void setLevel(Level level);
  Level level() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::logger

namespace velmora {
// The shared logger.
logger::Logger& Log();
}  // namespace velmora
