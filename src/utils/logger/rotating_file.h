// A log file that rotates by size: before a write would make it larger than
// the limit it is moved to a backup name (backup_cleanup.h) and a new file is
// started. After each rotation, and when the file is first opened, a clean-up
// thread of its own prunes and compresses the backups.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "utils/logger/backup_cleanup.h"
#include "utils/logger/log.h"

namespace velmora::logger {

struct RotatingFileOptions {
  std::filesystem::path filename;
  uint64_t maxSize = 5ull * 1024 * 1024;  // bytes
  BackupPolicy backups;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class RotatingFile : public Writer {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile() override;  // stops the clean-up thread; closes the file
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens the file at the first write (appending when the data fits, else
  // rotating first); rotates before a write that would pass the limit. A
  // write longer than the limit fails. After a failure the next write tries
  // again.
  velmora::Error write(std::string_view data) override;

  // Waits until a clean-up has run after every wake-up so far. For tests.
  bool waitForCleanup(std::chrono::milliseconds timeout);

 private:
  velmora::Error openExistingOrNew(uint64_t writeLen);
  velmora::Error openNew();
  velmora::Error rotate();
  void wakeCleanup();
  void cleanupLoop();

  RotatingFileOptions options_;
  std::mutex mutex_;  // the file, its size
  int fd_ = -1;
  uint64_t size_ = 0;

  std::mutex cleanupMutex_;
  std::condition_variable cleanupCv_;
  uint64_t cleanupRequested_ = 0;
  uint64_t cleanupStarted_ = 0;
  uint64_t cleanupDone_ = 0;
  bool stopping_ = false;
  std::thread cleanupThread_;
};

}  // namespace velmora::logger
