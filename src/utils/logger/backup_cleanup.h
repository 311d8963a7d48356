// The backups of the rotating log file: their names and their clean-up.
//
// A backup of "dir/tavix-feeding-logger.log" is named
// "dir/tavix-feeding-logger-2026-03-01T14-05-09.123.log" (local time of the
// rotation), and "....log.gz" once compressed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "utils/error.h"
#include "utils/logger/time_format.h"

namespace velmora::logger {

// The backup name of `file` for the moment `when`.
std::filesystem::path backupName(const std::filesystem::path& file, Clock::time_point when);

struct BackupPolicy {
  int maxBackups = 10;                                      // 0: keep any number
  std::chrono::hours maxAge = std::chrono::hours(24 * 30);  // 0: keep any age
  bool compress = true;
};

// Keeps the `maxBackups` newest backups of `file` (by the time in their names;
// a backup and its .gz count once) and deletes the rest, then deletes those
// older than `maxAge` before `now`, then gzips each remaining uncompressed
// backup into "<name>.gz" (same permissions and owner) and deletes the
// original. Goes on past failures and returns the first.
velmora::Error cleanupBackups(const std::filesystem::path& file, const BackupPolicy& policy, Clock::time_point now);

// Writes `src` gzip-compressed to `dst` with the permissions and owner of
// `src`; removes `dst` again on failure.
velmora::Error gzipFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace velmora::logger
