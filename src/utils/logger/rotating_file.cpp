/*
 * Writes log data to a file kept within a size limit, moving the full file to a backup name and
 * starting a new one. write opens lazily through openExistingOrNew and goes through rotate and
 * openNew when the limit would be passed. Two locks split the work: mutex_ covers the descriptor
 * and size, cleanupMutex_ the clean-up thread's counters. The clean-up itself runs with neither
 * held, so pruning does not hold up writers.
 */
#include "utils/logger/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/logger/writers.h"

namespace velmora::logger {
namespace fs = std::filesystem;
namespace {

velmora::Error sysError(const std::string& op, const std::string& what, int err) {
  return velmora::Error(op + " " + what + ": " + errnoText(err));
}

// Creates `dir` and its missing parents with permissions 0744.
velmora::Error makeDirectories(const fs::path& dir) {
  // The recursion ends at the first existing ancestor, at an empty path (the parent of a relative
  // "log") or at the root, which is its own parent.
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", dir.string(), ENOTDIR);
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto err = makeDirectories(dir.parent_path())) return err;
  }
  // EEXIST is accepted because another process may create the directory between the stat and this
  // call.
  if (::mkdir(dir.c_str(), 0744) != 0 && errno != EEXIST) return sysError("mkdir", dir.string(), errno);
  return {};
}

}  // namespace

RotatingFile::RotatingFile(RotatingFileOptions options) : options_(std::move(options)) {}

RotatingFile::~RotatingFile() {
  {
    // Set under the lock so that the clean-up thread cannot miss it between testing its condition
    // and going to sleep. A clean-up already running is finished before join returns.
    std::lock_guard lock(cleanupMutex_);
    stopping_ = true;
  }
  cleanupCv_.notify_all();
  if (cleanupThread_.joinable()) cleanupThread_.join();
  if (fd_ >= 0) ::close(fd_);
}

velmora::Error RotatingFile::write(std::string_view data) {
  std::lock_guard lock(mutex_);
  uint64_t len = data.size();
  // Checked before the file is opened, so an oversized write neither creates nor rotates anything.
  // It also guarantees that the data fits once a rotation has reset the size to 0.
  if (len > options_.maxSize) {
    return velmora::Error("write length " + std::to_string(len) + " exceeds maximum file size " +
                          std::to_string(options_.maxSize));
  }
  if (fd_ < 0) {
    if (auto err = openExistingOrNew(len)) return err;
  }
  // A file may reach the limit exactly: with a limit of 100 and 90 written, 10 more bytes fit and
  // 11 rotate first.
  if (size_ + len > options_.maxSize) {
    if (auto err = rotate()) return err;
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", options_.filename.string(), errno);
    }
    // Counted after every partial write, so the size stays right even if a later part fails.
    size_ += static_cast<uint64_t>(n);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

velmora::Error RotatingFile::openExistingOrNew(uint64_t writeLen) {
  wakeCleanup();
  const fs::path& name = options_.filename;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return openNew();
    return velmora::Error("error getting log file info: " + sysError("stat", name.string(), errno).message());
  }
  // No descriptor is open here, so rotate goes straight to openNew, which moves the existing file
  // aside.
  if (static_cast<uint64_t>(st.st_size) + writeLen > options_.maxSize) return rotate();
  int fd = ::open(name.c_str(), O_APPEND | O_WRONLY | O_CLOEXEC);
  if (fd < 0) return openNew();  // start a fresh file instead
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return {};
}

velmora::Error RotatingFile::openNew() {
  const fs::path& name = options_.filename;
  if (auto err = makeDirectories(name.parent_path())) {
    return velmora::Error("can't make directories for new logfile: " + err.message());
  }
  mode_t mode = 0644;
  struct stat st {};
  bool existed = ::stat(name.c_str(), &st) == 0;
  if (existed) {
    // Keeps the permission bits and drops the file type (0100600 becomes 0600), so the new file is
    // opened with the old one's mode.
    mode = st.st_mode & 07777;
    // Two rotations within one millisecond must not overwrite a backup.
    Clock::time_point when = options_.now();
    fs::path backup = backupName(name, when);
    struct stat other {};
    // lstat also sees a dangling symbolic link, so such a name counts as taken too.
    while (::lstat(backup.c_str(), &other) == 0) {
      when += std::chrono::milliseconds(1);
      backup = backupName(name, when);
    }
    if (::rename(name.c_str(), backup.c_str()) != 0) {
      return velmora::Error("can't rename log file: " +
                            sysError("rename", name.string() + " " + backup.string(), errno).message());
    }
  }
  int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return velmora::Error("can't open new logfile: " + sysError("open", name.string(), errno).message());
  }
  if (existed) (void)::fchown(fd, st.st_uid, st.st_gid);  // only root may give files away; best effort
  fd_ = fd;
  size_ = 0;
  return {};
}

velmora::Error RotatingFile::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Cleared before openNew, so that if it fails the next write finds no open file and starts
    // again from openExistingOrNew.
    fd_ = -1;
  }
  auto err = openNew();
  wakeCleanup();
  return err;
}

// The thread starts at the first wake-up, so an object that is never written to has none. With
// requested 1 and started 0, another wake-up changes nothing; once that run has started (1 and 1),
// a wake-up makes requested 2 and a further run follows, which covers backups made meanwhile.
void RotatingFile::wakeCleanup() {
  std::lock_guard lock(cleanupMutex_);
  if (!cleanupThread_.joinable()) cleanupThread_ = std::thread([this] { cleanupLoop(); });
  // A wake-up while one is pending (not yet started) adds nothing: the
  // pending run covers it.
  if (cleanupRequested_ == cleanupStarted_) ++cleanupRequested_;
  cleanupCv_.notify_all();
}

void RotatingFile::cleanupLoop() {
  std::unique_lock lock(cleanupMutex_);
  for (;;) {
    cleanupCv_.wait(lock, [&] { return stopping_ || cleanupRequested_ > cleanupStarted_; });
    if (stopping_) return;
    uint64_t target = cleanupStarted_ = cleanupRequested_;
    // Released during the clean-up so that a writer can still call wakeCleanup. options_ is not
    // changed after construction and is read without a lock, but options_.now may be called here
    // and in openNew at once, so a replacement must allow that.
    lock.unlock();
    (void)cleanupBackups(options_.filename, options_.backups, options_.now());  // the next run tries again
    lock.lock();
    // Records the request taken at the start, not the current one, which may have grown during the
    // run.
    cleanupDone_ = target;
    cleanupCv_.notify_all();
  }
}

// Wake-ups after the call are not waited for. Returns true at once if none was ever requested,
// false on timeout.
bool RotatingFile::waitForCleanup(std::chrono::milliseconds timeout) {
  std::unique_lock lock(cleanupMutex_);
  uint64_t target = cleanupRequested_;
  return cleanupCv_.wait_for(lock, timeout, [&] { return cleanupDone_ >= target; });
}

}  // namespace velmora::logger
