/*
 * Filters, formats and writes log lines for the whole process. A printf-style call is turned into
 * text by vlogf and passed to log, which checks the level, clips the text, fires the hooks and
 * then writes the line. The level is atomic, hooksMutex guards the hook list, and writeMutex
 * guards the formatter and both writers. Fatal and Panic end the process even when their level is
 * filtered out.
 */
#include "utils/logger/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "utils/clip_text.h"
#include "utils/logger/formatter.h"
#include "utils/logger/writers.h"
#include "utils/process_exit.h"

namespace velmora::logger {

struct Logger::Impl {
  std::atomic<int> level{static_cast<int>(Level::Info)};

  // Held while one line is formatted and written.
  std::mutex writeMutex;
  std::shared_ptr<Formatter> formatter = defaultFormatter(::isatty(STDERR_FILENO) == 1);
  std::shared_ptr<Writer> out = stderrWriter();
  std::shared_ptr<Writer> errorOut = stderrWriter();

  std::mutex hooksMutex;
  std::vector<std::pair<int, std::shared_ptr<Hook>>> hooks;
  // Ids are not handed out again after a removal, so an old id can't remove a newer hook.
  int nextHookId = 1;

  void fireHooks(const Entry& entry);
  void write(const Entry& entry);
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

void Logger::Impl::fireHooks(const Entry& entry) {
  // The hooks are copied under the lock and fired without it, so a hook may add or remove hooks
  // without a deadlock. The shared pointers keep a hook alive if it is removed meanwhile, and it
  // may still fire once after removeHook returns.
  std::vector<std::shared_ptr<Hook>> current;
  {
    std::lock_guard lock(hooksMutex);
    for (const auto& [id, hook] : hooks) current.push_back(hook);
  }
  for (const auto& hook : current) {
    if (!hook->handles(entry.level)) continue;
    if (auto err = hook->fire(entry)) {
      std::shared_ptr<Writer> sink;
      {
        // Only the pointer is fetched under the lock; the write itself happens outside it.
        std::lock_guard lock(writeMutex);
        sink = errorOut;
      }
      (void)sink->write("Failed to fire hook: " + err.message() + "\n");
    }
  }
}

void Logger::Impl::write(const Entry& entry) {
  // Held through formatting and writing, so lines do not mix and a setter waits for the current
  // line. The mutex is not recursive: a formatter or writer that logs an enabled level to this
  // same logger would deadlock.
  std::lock_guard lock(writeMutex);
  std::string line = formatter->format(entry);
  if (auto err = out->write(line)) {
    (void)errorOut->write("Failed to write to log, " + err.message() + "\n");
  }
}

Logger::Logger() : impl_(std::make_unique<Impl>()) {}
Logger::~Logger() = default;

// Compares numbers: a level passes when its value is at or below the threshold.
bool Logger::enabled(Level level) const { return static_cast<int>(level) <= impl_->level.load(); }
void Logger::setLevel(Level level) { impl_->level.store(static_cast<int>(level)); }
Level Logger::level() const { return static_cast<Level>(impl_->level.load()); }

void Logger::setOutput(std::shared_ptr<Writer> out) {
  std::lock_guard lock(impl_->writeMutex);
  impl_->out = std::move(out);
}

void Logger::setFormatter(std::shared_ptr<Formatter> formatter) {
  std::lock_guard lock(impl_->writeMutex);
  impl_->formatter = std::move(formatter);
}

void Logger::setErrorOutput(std::shared_ptr<Writer> out) {
  std::lock_guard lock(impl_->writeMutex);
  impl_->errorOut = std::move(out);
}

int Logger::addHook(std::shared_ptr<Hook> hook) {
  std::lock_guard lock(impl_->hooksMutex);
  int id = impl_->nextHookId++;
  impl_->hooks.emplace_back(id, std::move(hook));
  return id;
}

void Logger::removeHook(int id) {
  std::lock_guard lock(impl_->hooksMutex);
  std::erase_if(impl_->hooks, [id](const auto& h) { return h.first == id; });
}

void Logger::log(Level level, std::string message) {
  if (enabled(level)) {
    // Clipped before the Entry is built, so hooks and output get the same text.
    if (message.size() > kMaxMessageBytes) message = clipText(message, kMaxMessageBytes);
    Entry entry{level, Clock::now(), std::move(message)};
    impl_->fireHooks(entry);
    impl_->write(entry);
  }
  // Outside the level test on purpose: a filtered Fatal writes nothing but still exits.
  if (level == Level::Fatal) exitProcess(1);
  if (level == Level::Panic) exitProcess(2);
}

void Logger::vlogf(Level level, const char* format, va_list args) {
  // Skips the formatting cost of a filtered line. Fatal and Panic go on regardless, because log
  // must still end the process.
  if (!enabled(level) && level > Level::Fatal) return;
  va_list copy;
  // Measuring uses up a va_list, so it runs on a copy and `args` stays usable for the second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // For "x=%d" with 42, n is 4: the string holds 4 characters, and the second pass gets room for
  // 5, its final null landing on the string's own terminator. A negative n, a formatting error,
  // gives an empty message.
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

// C variadic arguments can't be passed on as "...", so each level function opens its own va_list
// and hands it to vlogf.
#define VELMORA_LEVEL_FN(name, lvl)            \
  void Logger::name(const char* format, ...) { \
    va_list args;                              \
    va_start(args, format);                    \
    vlogf(lvl, format, args);                  \
    va_end(args);                              \
  }
VELMORA_LEVEL_FN(tracef, Level::Trace)
VELMORA_LEVEL_FN(debugf, Level::Debug)
VELMORA_LEVEL_FN(infof, Level::Info)
VELMORA_LEVEL_FN(warnf, Level::Warning)
VELMORA_LEVEL_FN(errorf, Level::Error)
#undef VELMORA_LEVEL_FN

void Logger::fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogf(Level::Fatal, format, args);
  va_end(args);
  // The same exit status that log uses for Fatal, which vlogf reaches at any threshold.
  exitProcess(1);
}

void Logger::panicf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogf(Level::Panic, format, args);
  va_end(args);
  exitProcess(2);
}

}  // namespace velmora::logger

namespace velmora {
// Created on the first call, and once only even if several threads call together, so initializers
// in other files may already log.
logger::Logger& log() {
  // Never destroyed: threads may log until the process ends.
  static logger::Logger* instance = new logger::Logger();
  return *instance;
}
}  // namespace velmora
