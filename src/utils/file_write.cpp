#include "utils/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "utils/system_error.h"

namespace velmora {

namespace {

// Writes all of `text`; returns 0 or the errno value.
int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int openRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

WriteFailure failure(WriteFailure::Step step, std::string_view operation, const std::string& path, int code) {
  return WriteFailure{step, code, systemErrorText(operation, path, code)};
}

// Truncates and writes `path` itself; it gets `mode` (less the mask) when it
// is new, and exactly `mode` when `setMode` (before anything is written).
std::optional<WriteFailure> rewriteInPlace(const std::string& path, std::string_view text, mode_t mode,
                                           bool setMode = false) {
  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failure(WriteFailure::Step::Open, "open", path, errno);
  if (setMode && ::fchmod(fd, mode) != 0) {
    int code = errno;
    ::close(fd);
    return failure(WriteFailure::Step::Open, "chmod", path, code);
  }
  int code = writeAll(fd, text);
  ::close(fd);
  if (code != 0) return failure(WriteFailure::Step::Write, "write", path, code);
  return std::nullopt;
}

std::string siblingName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::optional<WriteFailure> writeNewFile(const std::string& path, std::string_view text, mode_t mode) {
  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return failure(WriteFailure::Step::Open, "open", path, errno);
  int code = writeAll(fd, text);
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  ::close(fd);
  if (code != 0) {
    ::unlink(path.c_str());
    return failure(WriteFailure::Step::Write, "write", path, code);
  }
  return std::nullopt;
}

std::optional<WriteFailure> replaceFile(const std::string& path, std::string_view text, mode_t mode,
                                        FileModeRule modeRule) {
  std::string target = path;
  struct stat existing {};
  bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) {
      return failure(WriteFailure::Step::Open, "open", path, EISDIR);
    }
    // Renaming over a file needs only the directory's write permission; a
    // file its owner made read-only stays as it is, as with open().
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return failure(WriteFailure::Step::Open, "open", path, errno);
    }
    // A device, FIFO or socket is written, never replaced by a regular file.
    if (!S_ISREG(existing.st_mode)) return rewriteInPlace(path, text, mode);
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  } else {
    // A link to a file yet to be made: the file is made where the link points.
    char link[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n > 0) {
      std::filesystem::path pointed(std::string(link, static_cast<size_t>(n)));
      target =
          pointed.is_absolute() ? pointed.string() : (std::filesystem::path(path).parent_path() / pointed).string();
    }
  }

  std::string temp = siblingName(target);
  const bool keep = exists && modeRule == FileModeRule::KeepExisting;
  int fd = openRetrying(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep ? 0600 : mode);
  const bool exact = modeRule == FileModeRule::Exact;
  if (fd < 0) return rewriteInPlace(target, text, mode, exact);
  if (exact && ::fchmod(fd, mode) != 0) {
    // The temporary file keeps `mode` less the mask, never wider.
  }
  if (keep) {
    // Best effort: the new file takes the old one's owner and permissions.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Only root may give a file away; the file then belongs to us.
    }
    if (::fchmod(fd, existing.st_mode & 07777) != 0) {
      // The temporary file keeps 0600, the safer choice.
    }
  }
  int code = writeAll(fd, text);
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  ::close(fd);
  if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    int renameCode = errno;
    ::unlink(temp.c_str());
    return failure(WriteFailure::Step::Open, "rename", target, renameCode);
  }
  if (code != 0) {
    ::unlink(temp.c_str());
    return failure(WriteFailure::Step::Write, "write", target, code);
  }
  return std::nullopt;
}

}  // namespace velmora
