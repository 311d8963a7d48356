// Minimal logger core: formats entries and writes them to standard error.
#include "utils/logger/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "utils/process_exit.h"

namespace velmora::logger {

struct Logger::Impl {
  std::atomic<int> level{static_cast<int>(Level::Info)};
  std::mutex mutex;
};

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

Logger::Logger() : impl_(std::make_unique<Impl>()) {}
Logger::~Logger() = default;

bool Logger::enabled(Level level) const {
  return static_cast<int>(level) <= impl_->level.load();
}
void Logger::setLevel(Level level) { impl_->level.store(static_cast<int>(level)); }
Level Logger::level() const { return static_cast<Level>(impl_->level.load()); }

void Logger::log(Level level, std::string message) {
  if (enabled(level)) {
    std::lock_guard lock(impl_->mutex);
    std::fprintf(stderr, "level=%s msg=\"%s\"\n", std::string(levelName(level)).c_str(),
                 message.c_str());
  }
  if (level == Level::Fatal) ExitProcess(1);
  if (level == Level::Panic) ExitProcess(2);
}

void Logger::vlogf(Level level, const char* format, va_list args) {
  if (!enabled(level) && level > Level::Fatal) return;
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  log(level, std::move(message));
}

void Logger::logf(Level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogf(level, format, args);
  va_end(args);
}

#define VELMORA_LEVEL_FN(name, lvl)              \
  void Logger::name(const char* format, ...) {   \
    va_list args;                                \
    va_start(args, format);                      \
    vlogf(lvl, format, args);                    \
    va_end(args);                                \
  }
VELMORA_LEVEL_FN(Tracef, Level::Trace)
VELMORA_LEVEL_FN(Debugf, Level::Debug)
VELMORA_LEVEL_FN(Infof, Level::Info)
VELMORA_LEVEL_FN(Warnf, Level::Warning)
VELMORA_LEVEL_FN(Errorf, Level::Error)
#undef VELMORA_LEVEL_FN

void Logger::Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogf(Level::Fatal, format, args);
  va_end(args);
  ExitProcess(1);
}

void Logger::Panicf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogf(Level::Panic, format, args);
  va_end(args);
  ExitProcess(2);
}

}  // namespace velmora::logger

namespace velmora {
logger::Logger& Log() {
  static logger::Logger instance;
  return instance;
}
}  // namespace velmora
